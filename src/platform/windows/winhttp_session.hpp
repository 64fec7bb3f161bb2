#pragma once
// Opening the WinHTTP session: with the proxy the person's Internet settings name (their proxy,
// PAC script or WPAD), where the system knows that access type (Windows 8.1 and later), else with
// the proxy configured for WinHTTP itself.

#include <windows.h>
#include <winhttp.h>

#include <string>

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace parlowick::platform::win {

using WinHttpOpenFunction = HINTERNET(WINAPI*)(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);

struct WinHttpSession {
  HINTERNET handle = nullptr;  // null when no access type could be opened; GetLastError tells why
  DWORD access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;  // the access type it was opened with
};

// An asynchronous session for `agent`; `open` is WinHttpOpen except in tests.
WinHttpSession open_winhttp_session(const std::wstring& agent, WinHttpOpenFunction open = WinHttpOpen);

}  // namespace parlowick::platform::win
