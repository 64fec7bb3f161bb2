// The WinHTTP session follows the person's Internet-settings proxy where the system can, and
// falls back to WinHTTP's own proxy where it cannot (before Windows 8.1).

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/windows/winhttp_session.hpp"

namespace parlowick::platform::win {
namespace {

// What the stand-in for WinHttpOpen was asked, and which access types it refuses.
std::vector<DWORD> asked;
std::vector<DWORD> refused;
std::vector<DWORD> flags_seen;

HINTERNET WINAPI scripted_open(LPCWSTR, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  asked.push_back(access);
  flags_seen.push_back(flags);
  EXPECT_EQ(proxy, nullptr);
  EXPECT_EQ(bypass, nullptr);
  for (DWORD r : refused) {
    if (r == access) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return reinterpret_cast<HINTERNET>(static_cast<std::uintptr_t>(0x1000 + access));
}

TEST(WinHttpSession, AutomaticProxyFirstThenTheDefault) {
  struct Case {
    const char* name;
    std::vector<DWORD> refused;
    std::vector<DWORD> asked;
    bool opened;
    DWORD access;
  };
  const std::vector<Case> cases = {
      {"Windows 8.1 and later", {}, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}, true, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
      {"an older system",
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       true,
       WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
      {"no session at all",
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
       false,
       WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    flags_seen.clear();
    refused = c.refused;
    SetLastError(0);
    const auto s = open_winhttp_session(L"Parlowick/1.2.2 (Windows)", scripted_open);
    const DWORD error = GetLastError();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(flags_seen, std::vector<DWORD>(c.asked.size(), WINHTTP_FLAG_ASYNC));
    EXPECT_EQ(s.handle != nullptr, c.opened);
    if (c.opened) {
      EXPECT_EQ(s.access, c.access);
    } else {
      // The system's reason stays for the caller to report.
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
}

TEST(WinHttpSession, TheSystemOpensItWithTheAutomaticProxy) {
  const auto s = open_winhttp_session(L"Parlowick/1.2.2 (Windows)");
  ASSERT_NE(s.handle, nullptr) << GetLastError();
  EXPECT_EQ(s.access, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY));
  WinHttpCloseHandle(s.handle);
}

}  // namespace
}  // namespace parlowick::platform::win
