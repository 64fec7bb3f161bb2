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

namespace parlowick::shell::win32 {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;

// The build's program, as a Windows path (Wine shows the build machine's root as Z:).
std::wstring program_path() {
  std::string path = PARLOWICK_PROGRAM;
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return widen(path);
}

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

// The program, started with its standard error in a file; ended at the latest with the test.
class Program {
 public:
  explicit Program(const std::filesystem::path& errors) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    err_ = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = err_;
    si.hStdError = err_;
    const std::wstring path = program_path();
    std::wstring command = L"\"" + path + L"\"";
    started_ = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &si, &pi_) != 0;
    if (!started_) error_ = platform::win::last_error_text();
  }
  ~Program() {
    if (started_) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
      CloseHandle(pi_.hThread);
      CloseHandle(pi_.hProcess);
    }
    if (err_ != INVALID_HANDLE_VALUE) CloseHandle(err_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // The exit code, or none when it is still running after `timeout`.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION pi_{};
  HANDLE err_ = INVALID_HANDLE_VALUE;
  bool started_ = false;
  std::string error_;
};

TEST(MissingRuntime, TheProgramSaysWhatIsMissingInAMessageBoxAndEndsWithAFailure) {
  // No per-user registration left by another test, and no fixed-version folder.
  RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\") + kRuntimeClientKey).c_str());
  SetEnvironmentVariableW(L"PARLOWICK_WEBVIEW2_FOLDER", nullptr);
  const auto errors = platform::temp_dir() / ("parlowick-missing-runtime-" + std::to_string(GetCurrentProcessId()));
  {
    Program program(errors);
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
