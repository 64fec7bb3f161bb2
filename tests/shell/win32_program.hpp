#pragma once
// The built program as a child of a Wine test: its path as Windows sees it, and the process with its
// output in a file, ended at the latest with the test.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/win_error.hpp"

namespace parlowick::shell::win32 {

// A build path as Windows sees it under Wine (the build machine's root is Z:).
inline std::wstring windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return platform::win::widen(path);
}

class Program {
 public:
  Program(const std::wstring& path, const std::filesystem::path& output) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    out_ = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out_;
    si.hStdError = out_;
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
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // The exit code, or none when it still runs after `timeout`.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION pi_{};
  HANDLE out_ = INVALID_HANDLE_VALUE;
  bool started_ = false;
  std::string error_;
};

}  // namespace parlowick::shell::win32
