#pragma once
// A test on the X display with a window manager: real X clients to type into, and the desktop,
// keyboard and typing slots of the test's own process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/linux/x11_platform.hpp"
#include "typing/keystrokes.hpp"
#include "typing/typing_target.hpp"
#include "typing/x11_session.hpp"

namespace parlowick::testing {

using platform::WindowHandle;

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wm_ = new WindowManager(); }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
  }
  void SetUp() override {
    if (!wm_->display_ok()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(wm_->ok()) << "no window manager";
  }

  // Starts a receiving client and waits until the window manager makes it the active window.
  std::unique_ptr<Child> start_receiver(const std::string& title, bool above = false) {
    std::vector<std::string> argv = {RECEIVER_PATH, "--title", title};
    if (above) argv.emplace_back("--above");
    auto child = std::make_unique<Child>(argv);
    EXPECT_TRUE(child->wait_for_output("ready ", 30s)) << "receiver did not start: " << child->output();
    const std::string& out = child->output();
    receiver_window_ = std::stoul(out.substr(out.find("ready ") + 6));
    child->clear_output();
    return child;
  }
  // Makes a window active as a user's click would.
  void activate(WindowHandle w) {
    (void)desktop_.set_foreground(w);
    ASSERT_TRUE(wait_until([&] { return desktop_.foreground_window() == w; })) << "window " << w << " not active";
  }
  // Captures `receiver` the way Talk does: the watcher saw it in front, then our own window came forward.
  void capture(WindowHandle receiver) {
    activate(receiver);
    typing::watch_foreground_pass(desktop_, slots_, desktop_.current_process_id());
    ASSERT_EQ(slots_.last_foreground.load(), receiver);
    auto target = typing::capture_typing_target(desktop_, slots_);
    ASSERT_TRUE(target.ok()) << target.error();
  }

  static inline WindowManager* wm_ = nullptr;
  platform::x11::X11Desktop desktop_;
  platform::x11::X11Keyboard keyboard_;
  typing::TypingSlots slots_;
  platform::SteadyClock clock_;
  typing::Typist typist_{desktop_, keyboard_, clock_, slots_};
  WindowHandle receiver_window_ = 0;
};

}  // namespace parlowick::testing
