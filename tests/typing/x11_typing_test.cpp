// The typing target and keystroke typing against real X clients under a window manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <filesystem>
#include <future>

#include "typing/x11_fixture.hpp"
#include "util/text.hpp"

namespace parlowick {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;
using testing::Child;
using testing::OwnWindow;
using testing::wait_until;

using X11Typing = testing::X11DesktopTest;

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

// A pause in typing gives the borrowed keycodes back, and so does the end of a keyboard right after
// typing; the next typing borrows them again, and every character of each arrives.
TEST_F(X11Typing, KeycodesGivenBackAfterAPauseServeTheNextTyping) {
  const std::size_t spare = keyboard_.spare_keycode_count();
  ASSERT_GT(spare, 0u);
  std::u16string units;
  for (std::size_t i = 0; i < spare + 2; ++i) units.push_back(static_cast<char16_t>(0x4E00 + i));
  const std::string text = text::utf16_to_utf8(units);
  const auto free_keycodes = [] {
    platform::x11::X11Keyboard fresh;
    return fresh.spare_keycode_count();
  };
  auto receiver = start_receiver("Twice");
  capture(receiver_window_);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    receiver->clear_output();
    if (round != 1) {
      ASSERT_TRUE(typist_.type_into_typing_target(text, false).ok());
    } else {
      // A run of the program of its own that ends right after typing.
      platform::x11::X11Keyboard keyboard;
      typing::Typist typist{desktop_, keyboard, clock_, slots_};
      ASSERT_TRUE(typist.type_into_typing_target(text, false).ok());
      keyboard.shutdown();
    }
    EXPECT_TRUE(receiver->wait_for_output(text)) << receiver->output();
    EXPECT_TRUE(wait_until([&] { return free_keycodes() == spare; }, 15s)) << "the keycodes were not given back";
  }
}

// A client that lags behind reads a key's character from the map as it is when it gets to the key:
// the borrowed keycodes must still carry their characters when a busy client catches up.
TEST_F(X11Typing, AClientThatLagsBehindStillReadsWhatWasTyped) {
  std::u16string units;
  for (char16_t i = 0; i < 10; ++i) units.push_back(static_cast<char16_t>(0x5000 + i));
  const std::string text = text::utf16_to_utf8(units);
  auto receiver = start_receiver("Busy");
  capture(receiver_window_);
  ASSERT_EQ(::kill(receiver->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{static_cast<pid_t>(receiver->pid())};
  ASSERT_TRUE(typist_.type_into_typing_target(text, false).ok());
  std::this_thread::sleep_for(2500ms);  // busy for longer than a moment
  ::kill(resume.pid, SIGCONT);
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

// The read hotkey still held, and the bar in front: the copy waits for the key to go up and goes to
// the window the person was in.
TEST_F(X11Typing, CopyWaitsForTheHeldKeyAndGoesToTheOutsideWindow) {
  auto receiver = start_receiver("Editor");
  activate(receiver_window_);
  typing::watch_foreground_pass(desktop_, slots_, desktop_.current_process_id());
  ASSERT_EQ(slots_.last_foreground.load(), receiver_window_);
  OwnWindow bar("Parlowick");
  activate(bar.id());

  testing::press_key("F5", true);
  ASSERT_TRUE(keyboard_.any_key_held());
  auto copying = std::async(std::launch::async, [&] { return typist_.send_copy_hotkey(); });
  EXPECT_EQ(copying.wait_for(400ms), std::future_status::timeout);
  EXPECT_EQ(receiver->output(), "");
  testing::press_key("F5", false);
  const auto copied = copying.get();
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_FALSE(keyboard_.any_key_held());
  EXPECT_EQ(desktop_.foreground_window(), receiver_window_);
  // The receiver writes the letter of each key it gets: C, pressed with Ctrl.
  EXPECT_TRUE(receiver->wait_for_output("c")) << receiver->output();
  EXPECT_EQ(receiver->output(), "c");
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

// The watcher's questions are answered from what the window manager announced: a change made by
// another client shows at once, and passes over a quiet desktop send the X server nothing.
TEST_F(X11Typing, ForegroundWatcherFollowsTheWindowManagerAndAsksNothingWhileQuiet) {
  auto first = start_receiver("First");
  const WindowHandle first_window = receiver_window_;
  auto second = start_receiver("Second");
  const WindowHandle second_window = receiver_window_;
  platform::x11::X11Desktop watcher;
  const auto own = watcher.current_process_id();
  for (WindowHandle w : {first_window, second_window, first_window}) {
    activate(w);  // through the fixture's own connection: another X client
    ASSERT_TRUE(wait_until([&] {
      typing::watch_foreground_pass(watcher, slots_, own);
      return slots_.last_foreground.load() == w;
    })) << "the watcher never saw window "
        << w;
    EXPECT_EQ(watcher.foreground_window(), testing::active_window_on_server());
    platform::x11::X11Desktop fresh;  // starts from the server's value
    EXPECT_EQ(fresh.foreground_window(), w);
    const auto requests = watcher.requests_sent();
    for (int i = 0; i < 20; ++i) typing::watch_foreground_pass(watcher, slots_, own);
    EXPECT_EQ(watcher.requests_sent(), requests) << "passes over a quiet desktop asked the X server";
  }
  // The window in front goes away: the window manager picks another, and the watcher follows it.
  first.reset();
  ASSERT_TRUE(wait_until([&] { return testing::active_window_on_server() != first_window; }));
  EXPECT_TRUE(wait_until([&] { return watcher.foreground_window() == testing::active_window_on_server(); }));
  EXPECT_FALSE(watcher.is_window(first_window));
  EXPECT_EQ(watcher.window_process_id(first_window), 0u);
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
