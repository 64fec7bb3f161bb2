// The typing target, keystroke typing and keep-on-top against real X clients under a window manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "app/keep_on_top.hpp"
#include "platform/clock.hpp"
#include "platform/linux/x11_platform.hpp"
#include "typing/keystrokes.hpp"
#include "typing/typing_target.hpp"
#include "typing/x11_session.hpp"
#include "util/text.hpp"

namespace parlowick {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;
using testing::Child;
using testing::OwnWindow;
using testing::wait_until;

class X11Typing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wm_ = new testing::WindowManager(); }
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

  static testing::WindowManager* wm_;
  platform::x11::X11Desktop desktop_;
  platform::x11::X11Keyboard keyboard_;
  typing::TypingSlots slots_;
  typing::Typist typist_{desktop_, keyboard_, platform::system_clock(), slots_};
  WindowHandle receiver_window_ = 0;
};
testing::WindowManager* X11Typing::wm_ = nullptr;

TEST_F(X11Typing, TypesUnicodeAndEnterIntoAnotherClient) {
  auto receiver = start_receiver("Notes — draft");
  const WindowHandle target = receiver_window_;
  capture(target);
  auto captured = typing::capture_typing_target(desktop_, slots_);
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->title, "Notes — draft");
  EXPECT_FALSE(captured->is_claude);
  EXPECT_EQ(desktop_.class_name(target), "Receiver");
  EXPECT_EQ(desktop_.window_process_id(target), static_cast<platform::ProcessId>(receiver->pid()));
  EXPECT_EQ(desktop_.process_image_path(desktop_.window_process_id(target)),
            std::filesystem::canonical(RECEIVER_PATH).string());

  // The bar takes the front, as pressing Talk does; typing brings the target back first.
  OwnWindow bar("Parlowick");
  activate(bar.id());
  auto typed = typist_.type_into_typing_target("héllo wörld 😀", true);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_TRUE(receiver->wait_for_output("héllo wörld 😀\n")) << receiver->output();
  EXPECT_EQ(receiver->output(), "héllo wörld 😀\n");
  EXPECT_EQ(desktop_.foreground_window(), target);

  // Line feeds become Enter, carriage returns nothing; shifted characters arrive as typed.
  receiver->clear_output();
  ASSERT_TRUE(typist_.type_into_typing_target("A line\r\nNext: {OK}?", false).ok());
  EXPECT_TRUE(receiver->wait_for_output("A line\nNext: {OK}?")) << receiver->output();
}

TEST_F(X11Typing, MoreDistinctCharactersThanSpareKeycodesArriveExactly) {
  const std::size_t spare = keyboard_.spare_keycode_count();
  ASSERT_GT(spare, 0u);
  // Greek letters, none on the keyboard map, five more distinct ones than there are spare keycodes,
  // then the first five again after their keycodes were given to others.
  std::string text;
  std::u32string letters;
  for (char32_t c = 0x3B1; letters.size() < spare + 5; ++c) {
    if (c != 0x3C2) letters.push_back(c);
  }
  std::u32string all = letters + letters.substr(0, 5);
  for (char32_t c : all) {
    std::u16string u(1, static_cast<char16_t>(c));
    text += text::utf16_to_utf8(u);
  }
  auto receiver = start_receiver("Many letters");
  capture(receiver_window_);
  auto typed = typist_.type_into_typing_target(text, false);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_TRUE(receiver->wait_for_output(text)) << receiver->output();
  EXPECT_EQ(receiver->output(), text);
}

TEST_F(X11Typing, WaitsForAHeldShift) {
  auto receiver = start_receiver("Shift");
  capture(receiver_window_);
  testing::press_shift(true);
  ASSERT_TRUE(keyboard_.is_key_held(platform::vk::kShift));

  auto typing = std::async(std::launch::async, [&] { return typist_.type_into_typing_target("abc", false); });
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(receiver->output(), "");  // nothing typed while Shift is down
  testing::press_shift(false);
  ASSERT_TRUE(typing.get().ok());
  EXPECT_TRUE(receiver->wait_for_output("abc")) << receiver->output();
  EXPECT_EQ(receiver->output(), "abc");  // not "ABC"
}

TEST_F(X11Typing, CapsLockDoesNotTurnTheCaseAround) {
  auto receiver = start_receiver("Caps");
  capture(receiver_window_);
  testing::tap_caps_lock();
  ASSERT_TRUE(testing::caps_lock_on());
  auto typed = typist_.type_into_typing_target("Hello Wörld", false);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_TRUE(receiver->wait_for_output("Hello Wörld")) << receiver->output();
  EXPECT_EQ(receiver->output(), "Hello Wörld");
  EXPECT_TRUE(testing::caps_lock_on());  // the user's Caps Lock is on again
  testing::tap_caps_lock();
  EXPECT_FALSE(testing::caps_lock_on());
}

TEST_F(X11Typing, ForegroundWatcherNeverRecordsOwnWindows) {
  auto receiver = start_receiver("Outside");
  const WindowHandle outside = receiver_window_;
  activate(outside);
  platform::x11::X11Desktop watcher_desktop;
  const auto own = watcher_desktop.current_process_id();
  typing::watch_foreground_pass(watcher_desktop, slots_, own);
  ASSERT_EQ(slots_.last_foreground.load(), outside);

  OwnWindow bar("Parlowick");
  OwnWindow update("Update");
  for (WindowHandle w : {WindowHandle{bar.id()}, WindowHandle{update.id()}}) {
    activate(w);
    for (int i = 0; i < 3; ++i) typing::watch_foreground_pass(watcher_desktop, slots_, own);
    EXPECT_EQ(slots_.last_foreground.load(), outside);
  }
  auto target = typing::capture_typing_target(watcher_desktop, slots_);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->title, "Outside");
}

TEST_F(X11Typing, KeepOnTopHoldsTheBarAboveAnotherAlwaysOnTopWindowUntilTurnedOff) {
  OwnWindow bar("Parlowick");
  const WindowHandle bar_window = bar.id();
  ASSERT_TRUE(wait_until([&] { return desktop_.is_visible(bar_window); }));

  platform::x11::X11Desktop keeper_desktop;
  app::KeepOnTop keeper(keeper_desktop);
  platform::x11::X11ForegroundEvents events;
  std::thread watcher;
  keeper.start_topmost_keeper(
      bar_window,
      [&](std::function<void()> body) {
        watcher = std::thread(std::move(body));
        return true;
      },
      events);
  ASSERT_TRUE(wait_until([&] { return desktop_.has_topmost_style(bar_window); }));

  // Another program's always-on-top window comes up above the bar and takes the front.
  auto other = start_receiver("Always on top", true);
  const WindowHandle other_window = receiver_window_;
  ASSERT_TRUE(wait_until([&] { return desktop_.has_topmost_style(other_window); }));
  activate(other_window);
  auto bar_above_other = [&] {
    const auto stack = desktop_.top_level_windows();  // topmost first
    const auto bar_at = std::find(stack.begin(), stack.end(), bar_window);
    const auto other_at = std::find(stack.begin(), stack.end(), other_window);
    return bar_at != stack.end() && other_at != stack.end() && bar_at < other_at;
  };
  EXPECT_TRUE(wait_until(bar_above_other)) << "the bar stayed under the other window";
  std::this_thread::sleep_for(600ms);  // the window manager's own restacking has settled
  EXPECT_TRUE(wait_until(bar_above_other));
  EXPECT_FALSE(keeper.is_main_window_covered(bar_window));
  const auto state = keeper.keep_on_top_state();
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(state.topmost);
  EXPECT_GT(state.reasserts, 0u);

  // Turned off: the bar loses its always-on-top state and the other window may stay above it.
  keeper.set_keep_on_top(false);
  ASSERT_TRUE(wait_until([&] { return !desktop_.has_topmost_style(bar_window); }));
  (void)desktop_.bring_to_top(other_window);
  activate(other_window);
  EXPECT_TRUE(wait_until([&] { return keeper.is_main_window_covered(bar_window); }));
  std::this_thread::sleep_for(1200ms);  // several watcher ticks
  EXPECT_TRUE(keeper.is_main_window_covered(bar_window));
  EXPECT_FALSE(desktop_.has_topmost_style(bar_window));
  EXPECT_FALSE(keeper.keep_on_top_state().topmost);

  events.stop();
  watcher.join();
}

TEST_F(X11Typing, VanishedWindowsAreHarmless) {
  WindowHandle gone = 0;
  {
    auto receiver = start_receiver("Short-lived");
    gone = receiver_window_;
  }
  ASSERT_TRUE(wait_until([&] { return !desktop_.is_window(gone); }));
  EXPECT_FALSE(desktop_.is_visible(gone));
  EXPECT_EQ(desktop_.title(gone), "");
  EXPECT_EQ(desktop_.window_process_id(gone), 0u);
  EXPECT_FALSE(desktop_.set_topmost(gone, true));
  slots_.typing_target.store(gone);
  auto r = typist_.type_into_typing_target("x", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), typing::kClosedNothingTyped);
}

}  // namespace
}  // namespace parlowick
