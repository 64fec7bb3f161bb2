#include "documents/inventory.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace parlowick::documents {
namespace {

using json::Value;

constexpr std::array<std::string_view, 7> kManifestKeys{"projectName",    "dropboxRoot",   "workspacePath", "createdAt",
                                                        "lastDownloadAt", "uploadEnabled", "files"};
constexpr std::size_t kLastDownloadAt = 4;

constexpr std::array<std::string_view, 7> kFileKeys{"dropboxPath",  "localRelativePath", "revisionId", "contentHash",
                                                    "downloadedAt", "byteCount",         "status"};
constexpr std::size_t kRevisionId = 2;

// Members under other keys are skipped unbuilt: a large inventory costs little more than its records.
constexpr auto kKeptKeys = [] {
  std::array<std::string_view, kManifestKeys.size() + kFileKeys.size()> keys{};
  std::copy(kManifestKeys.begin(), kManifestKeys.end(), keys.begin());
  std::copy(kFileKeys.begin(), kFileKeys.end(), keys.begin() + kManifestKeys.size());
  return keys;
}();

// Binds a record in either form; in the array form every element must be there (the optional one
// included), in the object form every key but the optional one, looked for in declared order.
// Not named bind: argument lookup would find std::bind too.
Result<std::vector<const Value*>> bind_fields(const Value& value, std::span<const std::string_view> keys,
                                              std::string_view record, std::size_t optional_key) {
  auto bound = json::bind_record(value, keys, record);
  if (!bound.binding) return fail(std::move(bound.error));
  const json::RecordBinding& binding = *bound.binding;
  if (binding.array_form) {
    if (binding.array_length < keys.size()) {
      return fail("invalid length " + std::to_string(binding.array_length) + ", expected " + std::string(record) +
                  " with " + std::to_string(keys.size()) + " elements");
    }
  } else {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (binding.fields[i] == nullptr && i != optional_key)
        return fail("missing field `" + std::string(keys[i]) + "`");
    }
  }
  return binding.fields;
}

std::optional<std::string> take_text(const Value* v, std::string_view key, std::string& out) {
  if (auto error = json::expect_string(*v, key)) return error;
  out = v->text;
  return std::nullopt;
}

// Absent, null and a string are accepted; an empty string is a present, empty text.
std::optional<std::string> take_optional_text(const Value* v, std::string_view key, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (auto error = json::expect_string(*v, key)) return error;
  out = v->text;
  return std::nullopt;
}

}  // namespace

Result<WorkspaceFile> read_workspace_file(const Value& value) {
  auto bound = bind_fields(value, kFileKeys, "struct WorkspaceFile", kRevisionId);
  if (!bound) return fail(bound.error());
  const auto& f = bound.value();
  WorkspaceFile entry;
  if (auto e = take_text(f[0], kFileKeys[0], entry.dropbox_path)) return fail(std::move(*e));
  if (auto e = take_text(f[1], kFileKeys[1], entry.local_relative_path)) return fail(std::move(*e));
  if (auto e = take_optional_text(f[2], kFileKeys[2], entry.revision_id)) return fail(std::move(*e));
  if (auto e = take_text(f[3], kFileKeys[3], entry.content_hash)) return fail(std::move(*e));
  if (auto e = take_text(f[4], kFileKeys[4], entry.downloaded_at)) return fail(std::move(*e));
  if (auto e = json::expect_unsigned(*f[5], kFileKeys[5])) return fail(std::move(*e));
  entry.byte_count = f[5]->unsigned_value;
  if (auto e = take_text(f[6], kFileKeys[6], entry.status)) return fail(std::move(*e));
  return entry;
}

Result<std::vector<WorkspaceFile>> read_workspace_files(const Value& value) {
  if (value.kind != Value::Kind::Array) {
    return fail("invalid type for `files`: " + std::string(json::kind_name(value.kind)) + ", expected a sequence");
  }
  std::vector<WorkspaceFile> files;
  files.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    auto entry = read_workspace_file(value.items[i]);
    if (!entry) return fail("files[" + std::to_string(i) + "]: " + entry.error());
    files.push_back(std::move(entry).value());
  }
  return files;
}

Result<WorkspaceManifest> parse_manifest(std::string_view text) {
  auto parsed = json::parse_strict(text, kInventoryMaxDepth, kKeptKeys);
  if (!parsed.value) return fail(std::move(parsed.error));
  auto bound = bind_fields(*parsed.value, kManifestKeys, "struct WorkspaceManifest", kLastDownloadAt);
  if (!bound) return fail(bound.error());
  const auto& f = bound.value();
  WorkspaceManifest manifest;
  if (auto e = take_text(f[0], kManifestKeys[0], manifest.project_name)) return fail(std::move(*e));
  if (auto e = take_text(f[1], kManifestKeys[1], manifest.dropbox_root)) return fail(std::move(*e));
  if (auto e = take_text(f[2], kManifestKeys[2], manifest.workspace_path)) return fail(std::move(*e));
  if (auto e = take_text(f[3], kManifestKeys[3], manifest.created_at)) return fail(std::move(*e));
  if (auto e = take_optional_text(f[4], kManifestKeys[4], manifest.last_download_at)) return fail(std::move(*e));
  if (auto e = json::expect_boolean(*f[5], kManifestKeys[5])) return fail(std::move(*e));
  manifest.upload_enabled = f[5]->boolean;
  auto files = read_workspace_files(*f[6]);
  if (!files) return fail(files.error());
  manifest.files = std::move(files).value();
  return manifest;
}

}  // namespace parlowick::documents
