#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/system.hpp"
#include "platform/windows/win_buffer.hpp"
#include "platform/windows/win_error.hpp"
#include "platform/windows/win_folders.hpp"

namespace parlowick::platform {

std::optional<std::string> env(std::string_view name) {
  const std::wstring wide = win::widen(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(needed);
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), buffer.data(), needed);
  return win::narrow(std::wstring_view(buffer.data(), n));
}

namespace win {

std::optional<std::filesystem::path> known_folder(const GUID& id) {
  PWSTR folder = nullptr;
  // Not checked to exist: a Documents folder moved elsewhere (OneDrive) that is not there right now
  // is still the person's Documents, not a reason to read the old one.
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') out = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return out;
}

namespace {

// The full, long form of a path for comparing, without trailing separators (the root keeps its).
std::wstring comparable(const std::wstring& path) {
  std::wstring out = read_growing([&](wchar_t* buffer, DWORD size) {
                       return Filled::length_or_needed(GetFullPathNameW(path.c_str(), size, buffer, nullptr), size);
                     }).value_or(path);
  // A short 8.3 name names the same folder; only a folder that exists has a long form.
  if (auto longer = read_growing([&](wchar_t* buffer, DWORD size) {
        return Filled::length_or_needed(GetLongPathNameW(out.c_str(), buffer, size), size);
      })) {
    out = std::move(*longer);
  }
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

bool same_text(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::wstring> windows_folder() {
  return read_growing([](wchar_t* buffer, DWORD size) {
    return Filled::length_or_needed(GetSystemWindowsDirectoryW(buffer, size), size);
  });
}

}  // namespace

bool is_shared_windows_folder(const std::filesystem::path& path) {
  const auto windows = windows_folder();
  if (!windows) return false;
  const std::wstring folder = comparable(*windows);
  const std::wstring shared_temp = comparable(folder + L"\\Temp");
  const std::wstring p = comparable(path.native());
  if (same_text(p, folder) || same_text(p, shared_temp)) return true;
  return p.size() > shared_temp.size() && p[shared_temp.size()] == L'\\' &&
         same_text(std::wstring_view(p).substr(0, shared_temp.size()), shared_temp);
}

std::optional<std::filesystem::path> user_temp_folder() {
  // GetTempPath2W is newer than the SDK headers here: look it up at run time.
  using TempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto temp_path2 = reinterpret_cast<TempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  const auto path = read_growing([](wchar_t* buffer, DWORD size) {
    return Filled::length_or_needed(temp_path2 != nullptr ? temp_path2(size, buffer) : GetTempPathW(size, buffer),
                                    size);
  });
  // With no TMP, TEMP or USERPROFILE, or as a service, Windows answers a folder every user shares.
  if (!path || is_shared_windows_folder(*path)) return std::nullopt;
  return std::filesystem::path(*path);
}

std::optional<std::filesystem::path> local_temp_folder() {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  return *local / L"Temp";
}

}  // namespace win

std::filesystem::path temp_dir() {
  if (auto dir = win::user_temp_folder()) return *dir;
  if (auto dir = win::local_temp_folder()) return *dir;
  // The person has no folder of their own: the machine's, for what needs no privacy
  // (private_temp_dir refuses it).
  return std::filesystem::path(win::windows_folder().value_or(L"C:\\Windows")) / L"Temp";
}

std::filesystem::path executable_path() {
  const auto path = win::read_growing([](wchar_t* buffer, DWORD size) {
    return win::Filled::length_or_full(GetModuleFileNameW(nullptr, buffer, size), size);
  });
  return path ? std::filesystem::path(*path) : std::filesystem::path();
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // Append-only access: every write lands at the end of the file, whoever else has it open.
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
  HANDLE file = CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file)) ok = false;
  return ok;
}

}  // namespace parlowick::platform
