#include <windows.h>
// After windows.h:
#include <knownfolders.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/windows/win_error.hpp"
#include "platform/windows/win_folders.hpp"
#include "platform/workspace_files.hpp"

namespace parlowick::platform {
namespace {

bool starts_with(const std::wstring& s, std::wstring_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// GetFullPathNameW: the same resolution CreateFileW applies to a path that is not yet in the
// "\\?\" form, so what is tested is what is opened.
std::optional<std::wstring> full_wide(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
    std::wstring buffer(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (n == 0) break;
    if (n < size) {
      buffer.resize(n);
      return buffer;
    }
    size = n;  // the current folder changed in between
  }
  return std::nullopt;
}

// The "\\?\" form of a full path, so that paths beyond MAX_PATH work and nothing is resolved a
// second time.
std::wstring long_full(const std::wstring& full) {
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::optional<std::wstring> long_form(const std::filesystem::path& path) {
  auto full = full_wide(path.native());
  if (!full) return std::nullopt;
  return long_full(*full);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::optional<std::filesystem::path> user_folder() {
  const wchar_t* name = L"USERPROFILE";
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::filesystem::path();
    }
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

std::optional<std::filesystem::path> documents_folder() { return win::known_folder(FOLDERID_Documents); }

bool path_exists(const std::filesystem::path& path) {
  const auto wide = long_form(path);
  if (!wide) return false;
  // No access rights asked: a file the user may not read still counts. Backup semantics lets a
  // folder open too; links are followed to their target.
  Handle file{CreateFileW(wide->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  return file.h != INVALID_HANDLE_VALUE;
}

std::optional<std::filesystem::path> full_path(const std::filesystem::path& path) {
  auto full = full_wide(path.native());
  if (!full) return std::nullopt;
  return std::filesystem::path(std::move(*full));
}

namespace {

Result<std::string> read_open_file(HANDLE file, std::uint64_t max_bytes) {
  if (GetFileType(file) != FILE_TYPE_DISK) return fail("not a file on disk");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return fail("cannot query: " + win::last_error_text());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail("not a regular file");
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) return fail("the file is too large");

  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return fail("read error: " + win::last_error_text());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + n > max_bytes) return fail("the file is too large");
    content.append(buffer.data(), n);
  }
  return content;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links) {
  const auto wide = long_form(path);
  if (!wide) return fail("the path cannot be made absolute");
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (links == Links::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file{CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return fail("cannot open: " + win::last_error_text());
  return read_open_file(file.h, max_bytes);
}

Result<std::string> read_regular_file_below(const std::filesystem::path& base,
                                            const std::vector<std::filesystem::path>& parts, std::uint64_t max_bytes) {
  if (parts.empty()) return fail("no file named");
  // The parts are resolved as the system resolves a path (trailing dots and spaces, "." parts),
  // then walked one by one from the resolved base.
  std::wstring joined = base.native();
  for (const auto& part : parts) {
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
    joined += part.native();
  }
  const auto full_base = full_wide(base.empty() ? std::wstring(L".") : base.native());
  const auto full_file = full_wide(joined);
  if (!full_base || !full_file) return fail("the path cannot be made absolute");
  std::wstring prefix = *full_base;
  if (!prefix.empty() && prefix.back() != L'\\') prefix += L'\\';
  if (!starts_with(*full_file, prefix)) return fail("the path leaves its folder");
  std::vector<std::wstring> names;
  for (std::size_t start = prefix.size(); start < full_file->size();) {
    std::size_t end = full_file->find(L'\\', start);
    if (end == std::wstring::npos) end = full_file->size();
    if (end > start) names.push_back(full_file->substr(start, end - start));
    start = end + 1;
  }
  if (names.empty()) return fail("no file named");

  // Each folder is held open without delete sharing, so it cannot be swapped for a link while
  // the parts below it are opened.
  std::wstring path = long_full(prefix);
  if (path.back() != L'\\') path += L'\\';
  std::vector<std::unique_ptr<Handle>> held;
  for (std::size_t i = 0; i < names.size(); ++i) {
    path += names[i];
    const bool last = i + 1 == names.size();
    // Built in place: a copy of Handle would close the handle twice.
    auto handle = std::unique_ptr<Handle>(new Handle{CreateFileW(
        path.c_str(), last ? GENERIC_READ : FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | (last ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS),
        nullptr)});
    if (handle->h == INVALID_HANDLE_VALUE) return fail("cannot open: " + win::last_error_text());
    if (last) return read_open_file(handle->h, max_bytes);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle->h, &info)) return fail("cannot query: " + win::last_error_text());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return fail("a part of the path is a link or no folder");
    }
    held.push_back(std::move(handle));
    path += L'\\';
  }
  return fail("no file named");
}

bool is_plain_file_name(std::string_view part) {
  // "a:b" names the stream b of file a; "C:" alone names a drive.
  if (part.find(':') != std::string_view::npos) return false;
  // Device names are reserved whatever follows the first dot, and with trailing spaces.
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  auto upper = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  };
  const std::string name = upper(base);
  static constexpr std::array<std::string_view, 6> kDevices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto device : kDevices) {
    if (name == device) return false;
  }
  if (name.size() >= 4 && (name.starts_with("COM") || name.starts_with("LPT"))) {
    const std::string_view rest = std::string_view(name).substr(3);
    // A digit, or the superscript digits one to three that Windows also maps to ports.
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return false;
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return false;
  }
  return true;
}

}  // namespace parlowick::platform
