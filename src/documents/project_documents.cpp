#include "documents/project_documents.hpp"

#include <algorithm>
#include <type_traits>

#include "platform/workspace_files.hpp"
#include "util/text.hpp"

namespace parlowick::documents {
namespace fs = std::filesystem;

namespace {

using NativeChar = fs::path::value_type;
constexpr bool kBackslashSeparates = fs::path::preferred_separator == NativeChar('\\');

bool is_native_separator(NativeChar c) {
  return c == NativeChar('/') || (kBackslashSeparates && c == NativeChar('\\'));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string utf8_from_path(const fs::path& path) {
  if constexpr (std::is_same_v<NativeChar, wchar_t>) {
    const auto& wide = path.native();
    return text::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
  } else {
    return text::to_valid_utf8(path.string());
  }
}

// Calls `fn` with every non-empty part of a relative path; "/" and "\" both separate.
template <class Fn>
void for_each_part(std::string_view path, Fn&& fn) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) fn(path.substr(start, end - start));
    start = end + 1;
  }
}

// Whether `inner` lies strictly below `outer`, both absolute and resolved by text.
bool lies_below(const fs::path& outer, const fs::path& inner) {
  const auto& o = outer.native();
  const auto& i = inner.native();
  if (i.size() <= o.size() || i.compare(0, o.size(), o) != 0) return false;
  std::size_t rest = o.size();
  if (o.empty() || !is_native_separator(o.back())) {
    if (!is_native_separator(i[rest])) return false;
    ++rest;
  }
  // Something other than separators must follow.
  return std::any_of(i.begin() + static_cast<std::ptrdiff_t>(rest), i.end(),
                     [](NativeChar c) { return !is_native_separator(c); });
}

}  // namespace

fs::path path_from_utf8(std::string_view utf8) {
  if constexpr (std::is_same_v<NativeChar, wchar_t>) {
    const std::u16string units = text::utf8_to_utf16(utf8);
    return fs::path(std::wstring(units.begin(), units.end()));
  } else {
    return fs::path(std::string(utf8));
  }
}

fs::path join(const fs::path& base, const fs::path& name) {
  fs::path::string_type joined = base.native();
  if (!joined.empty() && !is_native_separator(joined.back())) joined.push_back(fs::path::preferred_separator);
  joined += name.native();
  return fs::path(std::move(joined));
}

Result<fs::path> project_folder(const UserFolderLookup& user_folder) {
  const std::optional<fs::path> user = user_folder ? user_folder() : std::nullopt;
  if (!user) return fail(std::string(kNoUserFolder));
  return join(join(join(*user, path_from_utf8(kDocumentsFolder)), path_from_utf8(kMakerFolder)),
              path_from_utf8(kGameFolder));
}

Result<fs::path> project_folder(const DocumentsOptions& options) {
  if (options.documents_folder) {
    if (auto documents = options.documents_folder()) {
      return join(join(*documents, path_from_utf8(kMakerFolder)), path_from_utf8(kGameFolder));
    }
  }
  return project_folder(options.user_folder);
}

fs::path inventory_path(const fs::path& project_folder) {
  return join(join(project_folder, path_from_utf8(kInventoryFolder)), path_from_utf8(kInventoryFile));
}

WorkspaceManifest default_inventory(const fs::path& project_folder, std::chrono::system_clock::time_point now) {
  WorkspaceManifest manifest;
  manifest.project_name = kGameFolder;
  manifest.dropbox_root = kDropboxFolder;
  manifest.workspace_path = utf8_from_path(project_folder);
  // Whole seconds, the fraction dropped; a clock before 1970 gives "0".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  manifest.created_at = seconds > 0 ? std::to_string(seconds) : "0";
  manifest.upload_enabled = false;
  return manifest;
}

WorkspaceManifest default_inventory(const fs::path& project_folder) {
  return default_inventory(project_folder, std::chrono::system_clock::now());
}

Result<WorkspaceManifest> read_inventory(const fs::path& project_folder, std::uint64_t max_file_bytes) {
  const fs::path path = inventory_path(project_folder);
  if (!platform::path_exists(path)) return default_inventory(project_folder);
  // No link below the workspace is followed, so the inventory cannot be fetched from elsewhere.
  // Only a regular file is read, so a pipe or device of that name cannot stall the event loop.
  auto bytes = platform::read_regular_file_below(
      project_folder, {path_from_utf8(kInventoryFolder), path_from_utf8(kInventoryFile)}, max_file_bytes);
  if (!bytes || !text::is_valid_utf8(bytes.value())) return fail(std::string(kInventoryUnreadable));
  auto manifest = parse_manifest(bytes.value());
  if (!manifest) return fail(std::string(kInventoryDamaged));
  return manifest;
}

Result<std::vector<ProjectDocument>> list_project_documents(const DocumentsOptions& options) {
  auto folder = project_folder(options);
  if (!folder) return fail(folder.error());
  if (!platform::path_exists(inventory_path(folder.value()))) return std::vector<ProjectDocument>{};
  auto manifest = read_inventory(folder.value(), options.max_file_bytes);
  if (!manifest) return fail(manifest.error());

  std::vector<ProjectDocument> documents;
  documents.reserve(manifest.value().files.size());
  for (auto& entry : manifest.value().files) {
    documents.push_back(ProjectDocument{
        std::move(entry.dropbox_path),
        std::move(entry.local_relative_path),
        std::move(entry.revision_id),
        entry.byte_count,
        std::move(entry.status),
    });
  }
  return documents;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  // A NUL would cut the path short where the system reads it.
  if (path.find('\0') != std::string_view::npos) return false;
  // A root, or with two separators a network, device or verbatim path.
  if (is_separator(path[0])) return false;
  // A drive, with or without a separator after the colon.
  const auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return false;

  bool safe = true;
  bool first = true;
  bool plain_name = false;
  for_each_part(path, [&](std::string_view part) {
    if (part == ".") {
      if (first) safe = false;
    } else if (part == "..") {
      safe = false;
    } else {
      plain_name = true;
    }
    first = false;
  });
  return safe && plain_name;
}

Result<std::string> read_project_document(std::string_view local_relative_path, const DocumentsOptions& options) {
  auto folder = project_folder(options);
  if (!folder) return fail(folder.error());
  if (!is_safe_relative_path(local_relative_path)) return fail(std::string(kUnsafePath));
  bool plain = true;
  for_each_part(local_relative_path, [&](std::string_view part) {
    if (!platform::is_plain_file_name(part)) plain = false;
  });
  // Device and stream names pass the path test but are no regular file to read.
  if (!plain) return fail(std::string(kDocumentUnreadable));

  // Where "\" is no separator of the system, it still separates here, as the test above read it.
  std::string relative(local_relative_path);
  if (!kBackslashSeparates) std::replace(relative.begin(), relative.end(), '\\', '/');

  // A file never ends in a separator; that would name a folder.
  if (is_separator(relative.back())) return fail(std::string(kDocumentUnreadable));

  const fs::path originals = join(folder.value(), path_from_utf8(kOriginalsFolder));
  const fs::path document = join(originals, path_from_utf8(relative));

  // The absolute form, resolved as the system resolves it but without following links, must stay
  // below "01 Originals".
  const auto outer = platform::full_path(originals);
  const auto inner = platform::full_path(document);
  if (!outer || !inner || !lies_below(*outer, *inner)) return fail(std::string(kUnsafePath));

  // The text test above cannot see links: the file is opened part by part from the workspace,
  // refusing a link in any part, so a linked folder cannot lead outside it.
  std::vector<fs::path> parts{path_from_utf8(kOriginalsFolder)};
  for_each_part(relative, [&](std::string_view part) { parts.push_back(path_from_utf8(part)); });
  auto bytes = platform::read_regular_file_below(folder.value(), parts, options.max_file_bytes);
  if (!bytes || !text::is_valid_utf8(bytes.value())) return fail(std::string(kDocumentUnreadable));
  return std::move(bytes).value();
}

}  // namespace parlowick::documents
