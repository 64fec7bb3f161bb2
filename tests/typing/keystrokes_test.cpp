#include "typing/keystrokes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "util/platform_text.hpp"

namespace parlowick::typing {
namespace {

using platform::KeyEvent;
using platform::fake::FakeDesktop;
using platform::fake::FakeKeyboard;
using platform::fake::ForegroundOutcome;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
namespace vk = platform::vk;

KeyEvent down(char16_t u) { return KeyEvent::unit(u, false); }
KeyEvent up(char16_t u) { return KeyEvent::unit(u, true); }
const KeyEvent kEnterDown = KeyEvent::key(vk::kReturn, false);
const KeyEvent kEnterUp = KeyEvent::key(vk::kReturn, true);

TEST(BuildTextInputs, UnitsLineFeedsAndCarriageReturns) {
  EXPECT_THAT(build_text_inputs("a\r\nb"), ElementsAre(down(u'a'), up(u'a'), kEnterDown, kEnterUp, down(u'b'), up(u'b')));
  EXPECT_TRUE(build_text_inputs("\r").empty());
  EXPECT_TRUE(build_text_inputs("").empty());
  EXPECT_THAT(build_text_inputs("\n"), ElementsAre(kEnterDown, kEnterUp));
  EXPECT_THAT(build_text_inputs("é"), ElementsAre(down(u'\u00E9'), up(u'\u00E9')));
  // Outside the Basic Multilingual Plane: high surrogate down and up, then low.
  EXPECT_THAT(build_text_inputs("\xF0\x9F\x98\x80"),
              ElementsAre(down(0xD83D), up(0xD83D), down(0xDE00), up(0xDE00)));
  // Never more than two events per byte of UTF-8.
  for (const char* s : {"a", "é", "€", "\xF0\x9F\x98\x80", "\n", "a\r\n"}) {
    EXPECT_LE(build_text_inputs(s).size(), 2 * std::string_view(s).size()) << s;
  }
}

struct TypingFixture : ::testing::Test {
  FakeDesktop desktop;
  platform::fake::FakeClock clock;
  FakeKeyboard keyboard{clock};
  TypingSlots slots;
  Typist typist{desktop, keyboard, clock, slots};
  WindowHandle target = desktop.add({.pid = 20, .tid = 21, .class_name = "Edit", .title = "notes.txt"});
  WindowHandle other = desktop.add({.pid = 30, .tid = 31, .class_name = "Other", .title = "other"});

  void SetUp() override {
    desktop.set_current_process(10, 11);
    desktop.set_foreground_now(other);
    slots.typing_target.store(target);
  }
  std::vector<milliseconds> sleeps() {
    std::vector<milliseconds> out;
    for (auto d : clock.sleeps()) out.push_back(std::chrono::duration_cast<milliseconds>(d));
    return out;
  }
};

TEST_F(TypingFixture, TypesAfterRefocusSettleAndEnterAfterSixtyMs) {
  ASSERT_TRUE(typist.type_into_typing_target("hi", true).ok());
  EXPECT_THAT(keyboard.batches(), ElementsAre(ElementsAre(down(u'h'), up(u'h'), down(u'i'), up(u'i')),
                                              ElementsAre(kEnterDown, kEnterUp)));
  EXPECT_THAT(sleeps(), ElementsAre(milliseconds(80), milliseconds(60)));
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256"));
}

TEST_F(TypingFixture, AlreadyInFrontSkipsTheSettle) {
  desktop.set_foreground_now(target);
  ASSERT_TRUE(typist.type_into_typing_target("x", false).ok());
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(desktop.log().empty());
  EXPECT_EQ(keyboard.batches().size(), 1u);
}

TEST_F(TypingFixture, EmptyTextWithAndWithoutEnter) {
  ASSERT_TRUE(typist.type_into_typing_target("", true).ok());
  EXPECT_THAT(keyboard.batches(), ElementsAre(ElementsAre(kEnterDown, kEnterUp)));
  EXPECT_THAT(sleeps(), ElementsAre(milliseconds(80), milliseconds(60)));

  desktop.set_foreground_now(other);
  FakeKeyboard quiet(clock);
  Typist t2(desktop, quiet, clock, slots);
  ASSERT_TRUE(t2.type_into_typing_target("", false).ok());
  EXPECT_TRUE(quiet.batches().empty());
  EXPECT_EQ(desktop.foreground_window(), target);  // still focused
}

TEST_F(TypingFixture, ShortSendFailsAndNoEnterFollows) {
  keyboard.limit_next_sends({0});
  auto r = typist.type_into_typing_target("abc", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            util::kWindowsBuild
                ? "Windows blocked the typing. If that program runs as administrator, Parlowick can't type into it."
                : "The desktop blocked the typing.");
  EXPECT_EQ(keyboard.batches().size(), 1u);

  keyboard.limit_next_sends({6, 1});  // the text goes in, the Enter does not
  r = typist.type_into_typing_target("abc", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kBlocked);
}

// A program run as administrator takes none of our keys and the system still counts them all as
// taken: the typing and the copy say so at once, and send nothing.
TEST_F(TypingFixture, AProgramAboveUsIsNotTypedInto) {
  const std::string blocked =
      util::kWindowsBuild
          ? "Windows blocked the typing. If that program runs as administrator, Parlowick can't type into it."
          : "The desktop blocked the typing.";
  desktop.window(target).elevated = true;
  struct Case {
    const char* text;
    bool press_enter;
    bool blocked;
  };
  const Case cases[] = {{"abc", false, true}, {"abc", true, true}, {"", true, true}, {"", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.press_enter ? " + Enter" : ""));
    auto r = typist.type_into_typing_target(c.text, c.press_enter);
    EXPECT_EQ(r.ok() ? std::string("typed") : r.error(), c.blocked ? blocked : "typed");
    EXPECT_EQ(desktop.foreground_window(), target);  // brought back all the same, as for any target
  }
  // Bringing it back types nothing, so it is no failure.
  EXPECT_TRUE(typist.return_to_typing_target().ok());

  // The copy goes to the window in front: the one above us, or the one brought back for it.
  desktop.set_foreground_now(target);
  auto copied = typist.send_copy_hotkey();
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), blocked);
  const WindowHandle bar = desktop.add({.pid = 10, .tid = 11, .class_name = "Bar", .title = "Parlowick"});
  desktop.set_foreground_now(bar);
  slots.last_foreground.store(target);
  copied = typist.send_copy_hotkey();
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), blocked);
  EXPECT_EQ(desktop.foreground_window(), target);
  EXPECT_TRUE(keyboard.batches().empty());

  // A program at our level still gets them.
  desktop.set_foreground_now(other);
  EXPECT_TRUE(typist.send_copy_hotkey().ok());
  desktop.window(target).elevated = false;
  EXPECT_TRUE(typist.type_into_typing_target("x", false).ok());
  EXPECT_EQ(keyboard.batches().size(), 2u);
}

TEST_F(TypingFixture, ClosedOrHiddenTarget) {
  const char* kTyping = "The window you were typing in has closed. Nothing was typed.";
  const char* kReturn = "The window you were typing in has closed.";
  for (int c = 0; c < 3; ++c) {
    if (c == 0) slots.typing_target.store(0);
    if (c == 1) {
      slots.typing_target.store(target);
      desktop.window(target).visible = false;
    }
    if (c == 2) {
      desktop.close(target);
      slots.typing_target.store(target);
    }
    auto r = typist.type_into_typing_target("x", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kTyping);
    auto back = typist.return_to_typing_target();
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), kReturn);
  }
  EXPECT_TRUE(keyboard.batches().empty());
  EXPECT_TRUE(desktop.log().empty());
}

TEST_F(TypingFixture, AnotherWindowTakesOverDuringTheModifierWait) {
  keyboard.hold(vk::kShift, platform::TimePoint{} + milliseconds(200));
  // The target comes forward, then another window takes over while Shift is still held.
  desktop.foreground_later(other, 3);
  auto r = typist.type_into_typing_target("x", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Another window took over just before typing. Nothing was typed.");
  EXPECT_TRUE(keyboard.batches().empty());
}

TEST_F(TypingFixture, NeverComingForwardFailsWithTheTitleReadAnew) {
  desktop.script_set_foreground({ForegroundOutcome::ReportOnly});
  desktop.window(target).title = "Draft \"1\"";
  auto r = typist.type_into_typing_target("x", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't switch back to \"Draft \"1\"\" \u2014 nothing was typed. Click into it and press Talk again.");
  EXPECT_GE(clock.elapsed(), milliseconds(1500));
  EXPECT_LE(clock.elapsed(), milliseconds(1560));
  for (auto s : sleeps()) EXPECT_EQ(s, milliseconds(30));
  EXPECT_TRUE(keyboard.batches().empty());

  desktop.script_set_foreground({ForegroundOutcome::ReportOnly});
  desktop.window(target).title = "";
  r = typist.return_to_typing_target();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't switch back to \"\" \u2014 nothing was typed. Click into it and press Talk again.");
}

TEST_F(TypingFixture, ComingForwardLaterPollsEveryThirtyMs) {
  desktop.script_set_foreground({ForegroundOutcome::ReportOnly});
  desktop.foreground_later(target, 5);  // the first query is the already-in-front test
  ASSERT_TRUE(typist.return_to_typing_target().ok());
  EXPECT_THAT(sleeps(), ElementsAre(milliseconds(30), milliseconds(30), milliseconds(30), milliseconds(80)));
}

TEST_F(TypingFixture, MinimisedTargetIsRestoredFirst) {
  desktop.window(target).minimised = true;
  ASSERT_TRUE(typist.return_to_typing_target().ok());
  EXPECT_THAT(desktop.log(), ElementsAre("restore 256", "set_foreground 256"));
  EXPECT_FALSE(desktop.window(target).minimised);
}

TEST_F(TypingFixture, RefusedForegroundAttachesInputInOrder) {
  desktop.script_set_foreground({ForegroundOutcome::Refuse, ForegroundOutcome::Grant});
  ASSERT_TRUE(typist.return_to_typing_target().ok());
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256", "attach 11->31", "bring_to_top 256",
                                         "set_foreground 256", "detach 11->31"));

  // A failed attach is not detached; nothing is reported.
  desktop.clear_log();
  desktop.set_foreground_now(other);
  desktop.attach_ok_ = false;
  desktop.script_set_foreground({ForegroundOutcome::Refuse, ForegroundOutcome::Grant});
  ASSERT_TRUE(typist.return_to_typing_target().ok());
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256", "attach 11->31", "bring_to_top 256", "set_foreground 256"));

  // No foreground window, or one of this very thread: no attach at all.
  desktop.clear_log();
  desktop.set_foreground_now(0);
  desktop.script_set_foreground({ForegroundOutcome::Refuse, ForegroundOutcome::Grant});
  ASSERT_TRUE(typist.return_to_typing_target().ok());
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256", "bring_to_top 256", "set_foreground 256"));
}

TEST_F(TypingFixture, AttachedInputIsDetachedWhenTheWorkDies) {
  desktop.script_set_foreground({ForegroundOutcome::Refuse});
  desktop.on_bring_to_top = [] { throw std::runtime_error("pool thread died"); };
  EXPECT_THROW((void)typist.return_to_typing_target(), std::runtime_error);
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256", "attach 11->31", "bring_to_top 256", "detach 11->31"));
}

TEST_F(TypingFixture, ModifierWait) {
  desktop.set_foreground_now(target);
  // Released after 100 ms: typing waits for it, polling every 30 ms.
  keyboard.hold(vk::kControl, platform::TimePoint{} + milliseconds(100));
  ASSERT_TRUE(typist.type_into_typing_target("x", false).ok());
  EXPECT_THAT(sleeps(), ElementsAre(milliseconds(30), milliseconds(30), milliseconds(30), milliseconds(30)));
  EXPECT_GE(keyboard.send_times().at(0) - platform::TimePoint{}, milliseconds(100));

  // Held for good (Shift here): typing goes ahead after 1.5 s anyway.
  for (auto key : {vk::kShift, vk::kMenu, vk::kLeftWin, vk::kRightWin}) {
    platform::fake::FakeClock c2;
    FakeKeyboard k2(c2);
    Typist t2(desktop, k2, c2, slots);
    k2.hold(key, platform::TimePoint::max());
    ASSERT_TRUE(t2.type_into_typing_target("x", false).ok());
    EXPECT_GE(c2.elapsed(), milliseconds(1500));
    EXPECT_LE(c2.elapsed(), milliseconds(1530));
    EXPECT_EQ(k2.batches().size(), 1u) << key;
  }
}

TEST_F(TypingFixture, CopyHotkey) {
  ASSERT_TRUE(typist.send_copy_hotkey().ok());
  const KeyEvent ctrl_down = KeyEvent::key(vk::kControl, false), ctrl_up = KeyEvent::key(vk::kControl, true);
  const KeyEvent c_down = KeyEvent::key(vk::kC, false), c_up = KeyEvent::key(vk::kC, true);
  EXPECT_THAT(keyboard.batches(), ElementsAre(ElementsAre(ctrl_down, c_down, c_up, ctrl_up)));
  EXPECT_TRUE(desktop.log().empty());  // another program is in front: no window is focused

  // Only part of the keys went in: the pressed ones are let go again.
  struct Case {
    std::size_t taken;
    std::vector<KeyEvent> release;
  };
  const Case cases[] = {{0, {}}, {1, {ctrl_up}}, {2, {c_up, ctrl_up}}, {3, {ctrl_up}}};
  for (const auto& c : cases) {
    FakeKeyboard k(clock);
    Typist t(desktop, k, clock, slots);
    k.limit_next_sends({c.taken});
    auto r = t.send_copy_hotkey();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kBlocked);
    const auto batches = k.batches();
    if (c.release.empty()) {
      EXPECT_EQ(batches.size(), 1u);
    } else {
      ASSERT_EQ(batches.size(), 2u) << c.taken;
      EXPECT_EQ(batches[1], c.release) << c.taken;
    }
  }
}


// The read hotkey may still be held when the copy is asked for: the copy waits until every key is
// up (an X11 shortcut's grab sends keys to the bar until then, and held modifiers would change the
// shortcut), polling every 30 ms, and goes ahead after 3 s whatever is held.
TEST_F(TypingFixture, CopyWaitsUntilTheShortcutsKeysAreUp) {
  constexpr std::uint16_t kF24 = 0x87;
  constexpr milliseconds kForGood{-1};
  struct Case {
    std::vector<std::pair<std::uint16_t, milliseconds>> held;  // key, held until
    milliseconds sent_from;
    milliseconds sent_by;
  };
  const Case cases[] = {
      {{}, milliseconds(0), milliseconds(0)},
      {{{kF24, milliseconds(50)}}, milliseconds(50), milliseconds(80)},
      {{{kF24, milliseconds(200)}}, milliseconds(200), milliseconds(230)},
      {{{kF24, milliseconds(800)}}, milliseconds(800), milliseconds(830)},
      // Ctrl+Shift+F24: the key goes up first, the modifiers a little later.
      {{{kF24, milliseconds(100)}, {vk::kControl, milliseconds(160)}, {vk::kShift, milliseconds(250)}},
       milliseconds(250),
       milliseconds(280)},
      // A key that never goes up holds the copy back for 3 s only.
      {{{kF24, kForGood}}, milliseconds(3000), milliseconds(3030)},
  };
  for (const auto& c : cases) {
    platform::fake::FakeClock clk;
    FakeKeyboard keys(clk);
    Typist t(desktop, keys, clk, slots);
    for (const auto& [key, until] : c.held) {
      keys.hold(key, until == kForGood ? platform::TimePoint::max() : platform::TimePoint{} + until);
    }
    ASSERT_TRUE(t.send_copy_hotkey().ok());
    ASSERT_EQ(keys.batches().size(), 1u);
    const auto at = keys.send_times().at(0) - platform::TimePoint{};
    EXPECT_GE(at, c.sent_from) << c.sent_from.count();
    EXPECT_LE(at, c.sent_by) << c.sent_from.count();
    for (auto d : clk.sleeps()) EXPECT_EQ(d, milliseconds(30));
  }
  EXPECT_TRUE(desktop.log().empty());  // another program is in front all along
}

// A click on the bar may bring the bar to the front: the copy then goes to the window of another
// program the person was last in, brought back first (after the keys are up), never to the bar.
TEST_F(TypingFixture, CopyGoesToTheOutsideWindowWhenTheBarIsInFront) {
  const KeyEvent ctrl_down = KeyEvent::key(vk::kControl, false), ctrl_up = KeyEvent::key(vk::kControl, true);
  const KeyEvent c_down = KeyEvent::key(vk::kC, false), c_up = KeyEvent::key(vk::kC, true);
  const WindowHandle bar = desktop.add({.pid = 10, .tid = 11, .class_name = "Bar", .title = "Parlowick"});
  slots.typing_target.store(0);  // reading needs no typing target
  slots.last_foreground.store(target);

  desktop.set_foreground_now(bar);
  keyboard.hold(0x87, platform::TimePoint{} + milliseconds(100));
  ASSERT_TRUE(typist.send_copy_hotkey().ok());
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256"));
  EXPECT_EQ(desktop.foreground_window(), target);
  EXPECT_THAT(keyboard.batches(), ElementsAre(ElementsAre(ctrl_down, c_down, c_up, ctrl_up)));
  // The keys went up first, then the window came back and settled, then the copy.
  const auto waits = sleeps();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.back(), milliseconds(80));
  EXPECT_GE(waits.size(), 5u);
  EXPECT_GE(keyboard.send_times().at(0) - platform::TimePoint{}, milliseconds(180));

  // No window in front at all: the same.
  desktop.clear_log();
  desktop.set_foreground_now(0);
  ASSERT_TRUE(typist.send_copy_hotkey().ok());
  EXPECT_THAT(desktop.log(), ElementsAre("set_foreground 256"));

  // The window cannot be brought back: no keys go to the bar, and the failure says which window.
  desktop.clear_log();
  desktop.set_foreground_now(bar);
  desktop.script_set_foreground({ForegroundOutcome::ReportOnly});
  auto r = typist.send_copy_hotkey();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), couldnt_switch_back_text("notes.txt"));
  EXPECT_EQ(keyboard.batches().size(), 2u);

  // No outside window known, or it has closed or hidden since: the keys go where they go.
  for (int c = 0; c < 3; ++c) {
    desktop.clear_log();
    desktop.set_foreground_now(bar);
    if (c == 0) slots.last_foreground.store(0);
    if (c == 1) {
      slots.last_foreground.store(other);
      desktop.window(other).visible = false;
    }
    if (c == 2) {
      desktop.close(other);
      slots.last_foreground.store(other);
    }
    ASSERT_TRUE(typist.send_copy_hotkey().ok()) << c;
    EXPECT_TRUE(desktop.log().empty()) << c;
  }
  EXPECT_EQ(keyboard.batches().size(), 5u);
}

}  // namespace
}  // namespace parlowick::typing
