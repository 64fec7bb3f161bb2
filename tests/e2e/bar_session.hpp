#pragma once
// The end-to-end harness: a private copy of the program with its resources folder and its own
// data folders, started by WebKitWebDriver on the test display (with a window manager, and F23 and
// F24 on the keymap), and driven through its web view. A watchdog ends the whole process tree when
// a test runs past its deadline.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/webdriver.hpp"
#include "support/virtual_microphone.hpp"
#include "support/wait.hpp"

namespace parlowick::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::wait_until;

// The program, its resources and its web extension copied into a folder of the test's own, with data
// folders beside.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& name);
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  const fs::path& root() const { return root_; }
  fs::path exe() const { return root_ / "app" / "parlowick"; }
  fs::path resources() const { return root_ / "app" / "resources"; }
  fs::path data_home() const { return root_ / "data"; }
  fs::path cache_home() const { return root_ / "cache"; }
  // Puts the dictation helper stand-in in place of the helper, with this script (see
  // standins/dictation_standin.cpp). Without it the copy runs the real helper.
  void write_helper_script(const std::string& rules) const;
  void remove_helper() const;
  // What the helper received so far (only with a script).
  std::string helper_received() const;

 private:
  fs::path root_;
};

// The display's side: a window manager, F23 and F24 on the keymap, keys pressed through XTest.
class Desktop {
 public:
  Desktop();
  bool ok() const { return ok_; }
  std::string error() const { return error_; }
  // Presses and releases the key of this key symbol name ("F23").
  void tap(const std::string& keysym);
  // Asks the window manager to bring `window` to the front; whether it got the focus in time.
  bool activate(unsigned long window);
  // Presses the keys of these key symbol names one after another, 40 ms apart, keeps them down for
  // `held` after the last, then lets them go in the reverse order, 40 ms apart: a shortcut as a
  // person presses it. One name alone is one key pressed for `held`.
  void press(const std::vector<std::string>& keysyms, std::chrono::milliseconds held);
  // Moves the pointer to (x, y) on the screen and clicks the left button there, held 100 ms.
  void click_at(int x, int y);

 private:
  bool ok_ = false;
  std::string error_;
};

// Ends this test process, the driver and the program if the test is still running at the deadline.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  ~Watchdog();
  void guard(pid_t group);    // a process group to kill as well
  void release(pid_t group);  // no longer
  // A single process to kill as well (a child of the test that would otherwise hold CTest's output).
  void guard_process(pid_t pid);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::vector<pid_t> groups_;
  std::vector<pid_t> processes_;
  std::thread thread_;
};

// A private PulseAudio server for the whole test program, so the web view has speakers and a
// microphone under Xvfb (see support/virtual_microphone.hpp).
using testing::SoundServer;

// One run of the program under the WebDriver.
class BarSession {
 public:
  // The watchdog, when given, ends the driver's process group (the program with it) at its deadline.
  // With `errors`, what the program writes on its standard error goes to that file.
  BarSession(const ProgramCopy& copy, Watchdog* watchdog, std::vector<std::pair<std::string, std::string>> env = {},
             const std::optional<fs::path>& errors = std::nullopt);
  ~BarSession();

  WebDriver& driver() { return *driver_; }
  // Waits until the page runs with its bridge.
  bool wait_for_page(std::chrono::milliseconds limit = 20s);
  // Stores `changes` over the page's settings record and reloads the page, as a restart with those
  // settings would show it; whether the new page came up with its bridge.
  bool reload_with_settings(const nlohmann::json& changes, std::chrono::milliseconds limit = 20s);
  // Calls a native command through the page's bridge: {"ok": answer} or {"error": text}.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // The program watches the foreground window: waits until it takes the window titled `title` as
  // the typing target.
  bool wait_for_target(const std::string& title, std::chrono::milliseconds limit = 5s);
  // The process running the copy's program, if one does.
  std::optional<pid_t> program_pid() const;
  // Ends the session and the driver; whether the program has gone too.
  bool end();

  // Page helpers over the WebDriver.
  std::optional<std::string> attribute_of(const std::string& css, const std::string& name);
  bool wait_for_attribute(const std::string& css, const std::string& name,
                          const std::function<bool(const std::string&)>& accept, std::chrono::milliseconds limit,
                          std::string* last = nullptr);
  bool click(const std::string& css);
  void screenshot(const std::string& name);
  // The program's top-level X window, 0 when it shows none.
  unsigned long window_id();
  // Whether a click on the program's window may give it the keyboard focus: its input hint.
  std::optional<bool> takes_focus();
  // The centre of an element's box on the screen, through the position of the program's window.
  std::optional<std::pair<int, int>> screen_point(const std::string& css);

 private:
  const ProgramCopy& copy_;
  Watchdog* watchdog_;
  std::unique_ptr<DriverProcess> process_;
  std::unique_ptr<WebDriver> driver_;
  bool ended_ = false;
};

fs::path artifacts_dir();

}  // namespace parlowick::e2e
