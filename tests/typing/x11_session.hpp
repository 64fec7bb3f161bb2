#pragma once
// What the X11 desktop tests share: the display with a window manager, child X clients that report
// what they receive, and a window of the test's own process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

extern char** environ;

namespace parlowick::testing {

using namespace std::chrono_literals;

// A child process whose standard output the test reads.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Everything written so far.
  const std::string& output() {
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return output_;
  }
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] { return output().find(text) != std::string::npos; }, timeout);
  }
  void clear_output() {
    (void)output();
    output_.clear();
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string output_;
};

// A window of the test's own process, standing in for the bar.
class OwnWindow {
 public:
  explicit OwnWindow(const std::string& title);
  ~OwnWindow();
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  unsigned long id() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// A display with a window manager for the whole test program: the one running, or openbox started here.
class WindowManager {
 public:
  WindowManager();
  bool display_ok() const { return display_ok_; }
  bool ok() const { return ok_; }

 private:
  bool display_ok_ = false;
  bool ok_ = false;
  std::optional<Child> openbox_;
};

// The root window's _NET_ACTIVE_WINDOW read straight from the X server, past any cache; 0 when unset.
unsigned long active_window_on_server();

// Presses or releases the left Shift key as the user would.
void press_shift(bool down);
// Presses or releases the key of a key symbol name ("F5") as the user would.
void press_key(const char* keysym, bool down);
// Presses and releases Caps Lock; whether it is on.
void tap_caps_lock();
bool caps_lock_on();

}  // namespace parlowick::testing
