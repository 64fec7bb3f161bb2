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
  // A zombie still answers signal 0; the caller's own children are reaped by the code under test.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

}  // namespace parlowick::testing
