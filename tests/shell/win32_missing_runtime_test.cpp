// The program itself on a machine without the WebView2 runtime (Wine has none): it tells the user
// in a message box what is missing and where to get it, and ends with a failure code once the
// box is answered.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/win32_program.hpp"

namespace parlowick::shell::win32 {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;

// The build's program, as a Windows path.
std::wstring program_path() { return windows_path(PARLOWICK_PROGRAM); }

struct Found {
  HWND box = nullptr;
  DWORD pid = 0;
};

BOOL CALLBACK find_box(HWND hwnd, LPARAM lp) {
  auto* found = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (pid == found->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
    found->box = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect_text(HWND hwnd, LPARAM lp) {
  wchar_t text[2048] = {};
  GetWindowTextW(hwnd, text, 2048);
  *reinterpret_cast<std::wstring*>(lp) += std::wstring(text) + L"\n";
  return TRUE;
}

TEST(MissingRuntime, TheProgramSaysWhatIsMissingInAMessageBoxAndEndsWithAFailure) {
  // No fixed-version folder for the program, which starts with this environment.
  for (const wchar_t* name : {L"PARLOWICK_WEBVIEW2_FOLDER", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  // A runtime this machine has (a person's own, or a policy's) is theirs: it stays, and the
  // program cannot show its missing-runtime path here.
  RuntimeSources as_program = system_runtime_sources();
  as_program.program_name = std::filesystem::path(program_path()).filename().wstring();
  if (const auto lookup = find_runtime(std::nullopt, as_program); lookup.found) {
    GTEST_SKIP() << "a WebView2 runtime is there for the program (" << lookup.found->source << ": "
                 << narrow(lookup.found->folder.wstring()) << ")";
  }
  const auto errors = platform::temp_dir() / ("parlowick-missing-runtime-" + std::to_string(GetCurrentProcessId()));
  {
    Program program(program_path(), errors);
    ASSERT_TRUE(program.started()) << narrow(program_path()) << ": " << program.error();

    Found found{nullptr, program.pid()};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (found.box == nullptr && std::chrono::steady_clock::now() < deadline) {
      if (program.wait(0ms)) break;  // ended without a box
      EnumWindows(&find_box, reinterpret_cast<LPARAM>(&found));
      if (found.box == nullptr) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(found.box, nullptr) << "no message box from the program; it "
                                  << (program.wait(0ms) ? "ended" : "still runs");

    wchar_t title[256] = {};
    GetWindowTextW(found.box, title, 256);
    EXPECT_EQ(std::wstring(title), L"Parlowick");
    std::wstring text;
    EnumChildWindows(found.box, &collect_text, reinterpret_cast<LPARAM>(&text));
    const std::string shown = narrow(text);
    EXPECT_NE(shown.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << shown;
    EXPECT_NE(shown.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << shown;

    // The program waits for the user: still running while the box is open.
    EXPECT_FALSE(program.wait(0ms));
    HWND ok_button = GetDlgItem(found.box, IDOK);
    if (ok_button != nullptr) {
      PostMessageW(ok_button, BM_CLICK, 0, 0);
    } else {
      PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    }
    const auto code = program.wait(30s);
    ASSERT_TRUE(code) << "the program did not end after the box was answered";
    EXPECT_NE(*code, 0u);
  }
  std::ifstream in(errors);
  std::stringstream err;
  err << in.rdbuf();
  EXPECT_NE(err.str().find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << err.str();
  std::error_code ec;
  std::filesystem::remove(errors, ec);
}

}  // namespace
}  // namespace parlowick::shell::win32
