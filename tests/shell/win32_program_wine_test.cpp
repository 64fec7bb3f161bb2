// The program itself on the stand-in WebView2 runtime (fake_webview2.cpp as a fixed-version
// runtime folder): its window "main" comes up, the stand-in page asks for the dictation helper,
// and when the user closes the window the program ends with code 0 and takes its helper with it.

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/win32_program.hpp"
#include "support/wait.hpp"

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using win32::Program;
using win32::windows_path;

using testing::wait_until;

struct Search {
  DWORD pid;
  HWND found = nullptr;
};

// The program's window "main": our window class, the product's title, the program's process.
HWND main_window(DWORD pid) {
  Search search{pid};
  EnumWindows(
      +[](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {}, title[64] = {};
        GetClassNameW(hwnd, cls, 64);
        GetWindowTextW(hwnd, title, 64);
        if (owner == s->pid && std::wstring(cls) == L"ParlowickWindow" && std::wstring(title) == L"Parlowick") {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The id of the program's dictation helper child, or 0.
DWORD helper_of(DWORD parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && lstrcmpiW(entry.szExeFile, L"WindowsDictation.exe") == 0) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  return found;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProgramOnStandInRuntime, ClosingTheBarEndsTheProgramCleanlyWithItsHelper) {
  SetEnvironmentVariableW(L"PARLOWICK_WEBVIEW2_FOLDER", windows_path(PARLOWICK_FAKE_RUNTIME).c_str());
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_PAGE_CALLS", L"prepare_native_dictation");
  const auto output = platform::temp_dir() / ("parlowick-program-wine-" + std::to_string(GetCurrentProcessId()));
  {
    Program program(windows_path(PARLOWICK_PROGRAM), output);
    ASSERT_TRUE(program.started()) << PARLOWICK_PROGRAM << ": " << program.error();

    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = main_window(program.pid())) != nullptr || program.wait(0ms); }, 60s));
    ASSERT_NE(main, nullptr) << "the program ended without its window: " << read_all(output);

    DWORD helper_pid = 0;
    ASSERT_TRUE(wait_until([&] { return (helper_pid = helper_of(program.pid())) != 0; }, 30s))
        << "no dictation helper started: " << read_all(output);
    HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, helper_pid);
    ASSERT_NE(helper, nullptr) << platform::win::last_error_text();

    // As a user closes it: the window hears WM_CLOSE.
    PostMessageW(main, WM_CLOSE, 0, 0);
    const auto code = program.wait(30s);
    ASSERT_TRUE(code) << "the program still runs after its window was closed: " << read_all(output);
    EXPECT_EQ(*code, 0u) << read_all(output);
    EXPECT_EQ(WaitForSingleObject(helper, 10000), WAIT_OBJECT_0) << "the dictation helper outlived the program";
    CloseHandle(helper);
  }
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

}  // namespace
}  // namespace parlowick::shell
