#include <windows.h>

#include <vector>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"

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

std::filesystem::path temp_dir() {
  // GetTempPath2W is newer than the SDK headers here: look it up at run time.
  using TempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto temp_path2 = reinterpret_cast<TempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = temp_path2 != nullptr ? temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, n));
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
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
