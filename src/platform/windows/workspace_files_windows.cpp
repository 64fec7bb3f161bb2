#include <windows.h>

#include <array>
#include <vector>

#include "platform/windows/win_error.hpp"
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

// The "\\?\" form, so that paths beyond MAX_PATH work and nothing is resolved a second time.
std::optional<std::wstring> long_form(const std::filesystem::path& path) {
  auto full = full_wide(path.native());
  if (!full) return std::nullopt;
  if (starts_with(*full, L"\\\\?\\") || starts_with(*full, L"\\\\.\\")) return full;
  if (starts_with(*full, L"\\\\")) return L"\\\\?\\UNC\\" + full->substr(2);
  return L"\\\\?\\" + *full;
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

bool path_exists(const std::filesystem::path& path) {
  const auto wide = long_form(path);
  if (!wide) return false;
  // No access rights asked: a file the user may not read still counts. Backup semantics lets a
  // folder open too; links are followed to their target.
  Handle file{CreateFileW(wide->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr)};
  return file.h != INVALID_HANDLE_VALUE;
}

std::optional<std::filesystem::path> full_path(const std::filesystem::path& path) {
  auto full = full_wide(path.native());
  if (!full) return std::nullopt;
  return std::filesystem::path(std::move(*full));
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      Links links) {
  const auto wide = long_form(path);
  if (!wide) return fail("the path cannot be made absolute");
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (links == Links::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file{CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return fail("cannot open: " + win::last_error_text());
  if (GetFileType(file.h) != FILE_TYPE_DISK) return fail("not a file on disk");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info)) return fail("cannot query: " + win::last_error_text());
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
    if (!ReadFile(file.h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return fail("read error: " + win::last_error_text());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + n > max_bytes) return fail("the file is too large");
    content.append(buffer.data(), n);
  }
  return content;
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
