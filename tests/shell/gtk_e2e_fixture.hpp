#pragma once
// One real shell for the whole test program: GTK + WebKitGTK showing the embedded test page,
// driven through the page's own bridge object, as the page does. WebKit stays on the thread that
// first ran it, and a window with its web process takes about a second to start, so one loop
// thread serves every test of the program; it ends when the tests end, whatever failed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"

namespace parlowick::shell {
const AssetTable& e2e_page();
}

namespace parlowick::shell::e2e {

using nlohmann::json;

// Runs a shell's loop on a thread of its own. Ending it, or leaving its scope, quits the loop and
// waits for the thread, so that no failure leaves a loop running until the test's time-out.
class LoopThread {
 public:
  LoopThread(GtkShell& shell, Hooks hooks);
  ~LoopThread() { end(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  // Quits the loop (unless it already ended) and answers the shell's exit code.
  int end();

 private:
  GtkShell& shell_;
  int code_ = -1;
  std::thread thread_;
};

class RealShell {
 public:
  // The shell of this test program; null before the environment started it.
  static RealShell* get();

  GtkShell& shell() { return shell_; }
  // Runs an async function body in a window's page and answers its result; a failure or a
  // time-out is reported and answers null.
  json script(const std::string& label, const std::string& body);
  // Waits until the window has loaded its page `count` times in all.
  bool wait_loaded(const std::string& label, int count);
  int loads(const std::string& label);
  bool wait_window_event(const std::string& label, WindowEvent event);
  std::vector<std::pair<std::string, WindowEvent>> window_events();
  // The tokens of the kept raw answers the window's page fetched, oldest first.
  std::vector<std::string> kept_bytes_fetched(const std::string& label);
  // The sizes of the raw answers the web extension handed to the window's page, oldest first.
  std::vector<std::size_t> bytes_handed(const std::string& label);
  // Whether this run loads the web extension (PARLOWICK_E2E_NO_EXTENSION unset).
  static bool with_extension();
  // Waits until the window's page was kept from leaving; answers the address it tried.
  std::optional<std::string> wait_navigation_refused(const std::string& label);

  // Starts the loop and waits for the main window's page; false when it never came.
  bool start();
  // Ends the loop; answers the exit code and the run events seen.
  std::pair<int, std::vector<RunEvent>> stop();

  RealShell();

 private:
  Hooks hooks();
  template <class Pred>
  bool wait(Pred pred);

  std::filesystem::path data_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> loads_;
  std::map<std::string, std::vector<std::string>> refused_;
  std::map<std::string, std::vector<std::string>> fetched_;
  std::map<std::string, std::vector<std::size_t>> handed_;
  std::vector<std::pair<std::string, WindowEvent>> window_events_;
  std::vector<RunEvent> run_events_;
  GtkShell shell_;
  std::optional<LoopThread> loop_;
};

// Tests on the shared window.
class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = RealShell::get();
    ASSERT_NE(real_, nullptr) << "the shell did not start";
    ASSERT_TRUE(real_->wait_loaded("main", 1));
  }
  json script(const std::string& body, const std::string& label = "main") { return real_->script(label, body); }
  GtkShell& shell() { return real_->shell(); }

  RealShell* real_ = nullptr;
};

}  // namespace parlowick::shell::e2e
