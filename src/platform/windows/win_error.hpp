#pragma once
// The operating system's text for a Win32 error code, as "text (os error N)".

#include <windows.h>

#include <string>

namespace parlowick::platform::win {

std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

// UTF-16 <-> UTF-8 for Win32 calls.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace parlowick::platform::win
