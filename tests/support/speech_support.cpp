#include "support/speech_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#endif

namespace parlowick::testing {

fs::path piper_standin() { return fs::path(PIPER_STANDIN); }
fs::path dictation_standin() { return fs::path(DICTATION_STANDIN); }

void kill_process(std::uint64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  TerminateProcess(h, 9);
  WaitForSingleObject(h, 10000);
  CloseHandle(h);
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Ended once every thread of it is a zombie (it is our child) or gone: only then can its
  // parent see the end.
  eventually([pid] {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      if (task.path().filename() != std::to_string(pid)) return false;  // a thread still ending
      std::ifstream stat(task.path() / "stat");
      std::string text;
      std::getline(stat, text);
      const auto close = text.rfind(')');
      if (stat && close != std::string::npos && text.compare(close, 3, ") Z") != 0 &&
          text.compare(close, 3, ") X") != 0) {
        return false;
      }
    }
    return true;
  });
#endif
}

bool process_alive(std::uint64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
#else
  // A zombie still answers signal 0: only a reaped child is gone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

}  // namespace parlowick::testing
