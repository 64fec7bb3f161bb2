// A small child program for the process tests: what it does comes from its arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

// Starts this program again as "sleep <ms>", holding our standard output and error: its process
// id, or 0.
unsigned long start_holder(const char* self, const char* ms) {
#ifdef _WIN32
  (void)self;
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return 0;
  std::wstring line = L"\"" + std::wstring(path) + L"\" sleep " + std::wstring(ms, ms + std::strlen(ms));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(si.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
#else
  char sleep[] = "sleep";
  std::string limit = ms;
  std::string program = self;
  char* args[] = {program.data(), sleep, limit.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return 0;
  return static_cast<unsigned long>(pid);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cat") {  // standard input to standard output until its end
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      std::fwrite(buffer, 1, n, stdout);
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "stderr" && argc > 3) {  // a text on standard error, then the exit code
    std::fputs(argv[2], stderr);
    return std::atoi(argv[3]);
  }
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "cwd") {
    std::fputs(std::filesystem::current_path().string().c_str(), stdout);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  // Leaves a process of its own holding standard output and error for <ms>, writes its id as a
  // line, then ends (when "exit") or waits to be ended.
  if (mode == "holder" && argc > 3) {
    const unsigned long holder = start_holder(argv[0], argv[2]);
    if (holder == 0) return 4;
    std::printf("%lu\n", holder);
    std::fflush(stdout);
    if (std::string(argv[3]) == "exit") return 0;
    std::this_thread::sleep_for(std::chrono::seconds(600));
    return 0;
  }
  if (mode == "flood") {  // more than a pipe holds, to a reader that may be gone
    std::string line(1 << 16, 'x');
    for (int i = 0; i < 64; ++i) {
      if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 3;
    }
    return 0;
  }
  return 2;
}
