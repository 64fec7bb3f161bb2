#include "app/keep_on_top.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_foreground_events.hpp"

namespace parlowick::app {
namespace {

using platform::fake::FakeDesktop;
using platform::fake::FakeForegroundEvents;

constexpr platform::ProcessId kOwn = 10;

struct KeepOnTopFixture : ::testing::Test {
  FakeDesktop desktop;
  KeepOnTop keeper{desktop};
  WindowHandle bar = desktop.add({.pid = kOwn, .tid = 11, .class_name = "Bar", .title = "Parlowick", .topmost = true});

  void SetUp() override {
    desktop.set_current_process(kOwn, 11);
    keeper.set_main_window(bar);
  }
  // Runs the watcher over a script of events ('e') and ticks ('t'); answers the SetWindowPos calls
  // that put the bar on top.
  int run(const std::string& script) {
    FakeForegroundEvents events(script);
    const int before = desktop.topmost_calls(true);
    keeper.run_topmost_keeper(events);
    EXPECT_EQ(events.period(), std::chrono::milliseconds(250));
    return desktop.topmost_calls(true) - before;
  }
};

TEST_F(KeepOnTopFixture, TickRhythm) {
  struct Case {
    const char* script;
    int reasserts;
  };
  // The first re-assertion is the watcher's own at start; every fourth tick forces one.
  const Case cases[] = {
      {"", 1},
      {"tttttttttttt", 4},     // start, ticks 4, 8, 12
      {"etttttttttttt", 8},    // start, event, ticks 1-4, 8, 12
      {"tettttttttttt", 8},    // event after tick 1: ticks 2-5, 8, 12
      {"tttetttttttttt", 8},   // event after tick 3: ticks 4-7, 8, 12
      {"ttettetttttttt", 10},  // a second event sets the burst back to 4: event, ticks 3-4, event, 5-8, 12
      {"tttttttttttte", 5},
  };
  for (const auto& c : cases) {
    KeepOnTop k(desktop);
    k.set_main_window(bar);
    FakeForegroundEvents events(c.script);
    const int before = desktop.topmost_calls(true);
    k.run_topmost_keeper(events);
    EXPECT_EQ(desktop.topmost_calls(true) - before, c.reasserts) << c.script;
    EXPECT_EQ(k.keep_on_top_state().reasserts, static_cast<std::uint32_t>(c.reasserts)) << c.script;
  }
}

TEST_F(KeepOnTopFixture, UnforcedReassertionOnlyWhenNotTopmostOrCovered) {
  auto unforced = [&] {
    const int before = desktop.topmost_calls(true);
    keeper.reassert_topmost(false);
    return desktop.topmost_calls(true) - before;
  };
  EXPECT_EQ(unforced(), 0);  // topmost and uncovered

  // Another program's always-on-top window rises above the bar, wherever it is on the screen.
  desktop.add({.pid = 30, .tid = 31, .topmost = true});
  EXPECT_TRUE(keeper.is_main_window_covered(bar));
  EXPECT_EQ(unforced(), 1);
  EXPECT_FALSE(keeper.is_main_window_covered(bar));
  EXPECT_EQ(unforced(), 0);

  // Lost topmost style: re-asserted without walking the z-order.
  desktop.window(bar).topmost = false;
  const int walks = desktop.window_above_calls();
  EXPECT_EQ(unforced(), 1);
  EXPECT_EQ(desktop.window_above_calls(), walks);

  // Our own update window above the bar never counts; nor does a hidden one of another program.
  desktop.add({.pid = kOwn, .tid = 11, .class_name = "Update", .topmost = true});
  desktop.add({.pid = 30, .tid = 31, .visible = false, .topmost = true});
  EXPECT_FALSE(keeper.is_main_window_covered(bar));
  EXPECT_EQ(unforced(), 0);
  EXPECT_EQ(run("ttt"), 1);
}

TEST_F(KeepOnTopFixture, CoveredAt4096StepsButNot4097) {
  // The bar, then `own` windows of ours above it, then one visible window of another program.
  auto covered_with_own_above = [&](int own) {
    std::vector<WindowHandle> z;
    const WindowHandle foreign = desktop.add({.pid = 30, .tid = 31});
    z.push_back(foreign);
    for (int i = 0; i < own; ++i) z.push_back(desktop.add({.pid = kOwn, .tid = 11}));
    z.push_back(bar);
    std::reverse(z.begin() + 1, z.end() - 1);
    desktop.set_z_order(z);
    return keeper.is_main_window_covered(bar);
  };
  EXPECT_TRUE(covered_with_own_above(0));
  EXPECT_TRUE(covered_with_own_above(4096));   // the foreign window is step 4096
  EXPECT_FALSE(covered_with_own_above(4097));  // step 4097 is never examined
}

TEST_F(KeepOnTopFixture, HiddenOrMinimisedBarIsNeverReasserted) {
  for (int c = 0; c < 3; ++c) {
    if (c == 0) desktop.window(bar).visible = false;
    if (c == 1) {
      desktop.window(bar).visible = true;
      desktop.window(bar).minimised = true;
    }
    if (c == 2) keeper.set_main_window(0);
    EXPECT_EQ(run("etttttttt"), 0) << c;
  }
  // set_keep_on_top still changes the style of a minimised bar.
  keeper.set_main_window(bar);
  keeper.set_keep_on_top(false);
  EXPECT_FALSE(desktop.window(bar).topmost);
  keeper.set_keep_on_top(true);
  EXPECT_TRUE(desktop.window(bar).topmost);
}

TEST_F(KeepOnTopFixture, SetKeepOnTopAndState) {
  keeper.set_keep_on_top(true);
  keeper.set_keep_on_top(true);
  EXPECT_EQ(desktop.topmost_calls(true), 2);
  EXPECT_EQ(keeper.keep_on_top_state().reasserts, 2u);

  keeper.set_keep_on_top(false);
  EXPECT_EQ(desktop.topmost_calls(false), 1);
  auto s = keeper.keep_on_top_state();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.topmost);
  EXPECT_EQ(s.reasserts, 2u);

  // Off: the watcher keeps running but puts nothing on top.
  desktop.clear_log();
  EXPECT_EQ(run("etttttttt"), 0);
  EXPECT_EQ(keeper.keep_on_top_state().reasserts, 2u);
  EXPECT_TRUE(desktop.log().empty());

  // A failing SetWindowPos is not counted.
  desktop.fail_set_topmost(true);
  keeper.set_keep_on_top(true);
  EXPECT_EQ(keeper.keep_on_top_state().reasserts, 2u);
  desktop.fail_set_topmost(false);
  keeper.set_keep_on_top(true);
  EXPECT_EQ(keeper.keep_on_top_state().reasserts, 3u);

  s = keeper.keep_on_top_state();
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.topmost);
  EXPECT_FALSE(s.covered);
  desktop.add({.pid = 30, .tid = 31, .topmost = true});
  EXPECT_TRUE(keeper.keep_on_top_state().covered);
}

TEST(KeepOnTop, WithoutMainWindowOnlyTheFlagChanges) {
  FakeDesktop desktop;
  KeepOnTop keeper(desktop);
  keeper.set_keep_on_top(false);
  keeper.set_keep_on_top(true);
  EXPECT_TRUE(desktop.log().empty());
  const auto s = keeper.keep_on_top_state();
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.topmost);
  EXPECT_FALSE(s.covered);
  EXPECT_EQ(s.reasserts, 0u);

  // A main window that has closed since.
  const WindowHandle bar = desktop.add({.pid = 1, .topmost = true});
  keeper.set_main_window(bar);
  desktop.close(bar);
  keeper.set_keep_on_top(true);
  EXPECT_TRUE(desktop.log().empty());
  EXPECT_FALSE(keeper.keep_on_top_state().topmost);
}

TEST_F(KeepOnTopFixture, CountWraps) {
  keeper.set_reassert_count(std::numeric_limits<std::uint32_t>::max());
  keeper.set_keep_on_top(true);
  EXPECT_EQ(keeper.keep_on_top_state().reasserts, 0u);
  keeper.reassert_topmost(true);
  EXPECT_EQ(keeper.keep_on_top_state().reasserts, 1u);
}

TEST_F(KeepOnTopFixture, TurningOffWinsAgainstAReassertionOnItsWay) {
  // Keep-on-top is turned off on the main thread after the watcher read the flag as on: the check
  // made again right before SetWindowPos sees it off.
  class TurnOffDuringWalk : public FakeDesktop {
   public:
    KeepOnTop* keeper = nullptr;
    bool is_minimised(WindowHandle h) override {
      if (keeper != nullptr) {
        auto* k = keeper;
        keeper = nullptr;
        k->set_keep_on_top(false);
      }
      return FakeDesktop::is_minimised(h);
    }
  };
  TurnOffDuringWalk racing;
  racing.set_current_process(kOwn, 11);
  const WindowHandle racing_bar = racing.add({.pid = kOwn, .tid = 11, .topmost = true});
  KeepOnTop k(racing);
  k.set_main_window(racing_bar);
  racing.keeper = &k;
  k.reassert_topmost(true);
  EXPECT_EQ(racing.topmost_calls(true), 0);
  EXPECT_FALSE(racing.window(racing_bar).topmost);
  EXPECT_EQ(k.keep_on_top_state().reasserts, 0u);

  // A re-assertion already posted lands after the release: the watcher releases the bar again on its
  // next ticks, and then leaves it alone.
  k.set_keep_on_top(false);
  racing.window(racing_bar).topmost = true;  // the late re-assertion takes effect
  FakeForegroundEvents ticks("tttttttt");
  k.run_topmost_keeper(ticks);
  EXPECT_FALSE(racing.window(racing_bar).topmost);
  EXPECT_EQ(racing.topmost_calls(true), 0);
  racing.clear_log();
  FakeForegroundEvents more("tttttttt");
  k.run_topmost_keeper(more);
  EXPECT_TRUE(racing.log().empty());
}

TEST_F(KeepOnTopFixture, TurnedOffWhileTheWatcherReassertsEndsReleased) {
  for (int round = 0; round < 20; ++round) {
    keeper.set_keep_on_top(true);
    std::atomic<bool> go{false};
    std::thread watcher([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) keeper.reassert_topmost(true);
    });
    go.store(true);
    keeper.set_keep_on_top(false);
    watcher.join();
    EXPECT_FALSE(desktop.window(bar).topmost) << "round " << round;
  }
}

TEST(KeepOnTop, StartsTheWatcherOnce) {
  FakeDesktop desktop;
  KeepOnTop keeper(desktop);
  FakeForegroundEvents events("");
  int starts = 0;
  auto start = [&](std::function<void()> body) {
    ++starts;
    body();
    return false;  // a failed start is dropped and never retried
  };
  const WindowHandle a = desktop.add({.pid = 1, .topmost = true});
  const WindowHandle b = desktop.add({.pid = 1, .topmost = true});
  keeper.start_topmost_keeper(a, start, events);
  keeper.start_topmost_keeper(b, start, events);
  EXPECT_EQ(starts, 1);
  keeper.set_keep_on_top(false);
  EXPECT_FALSE(desktop.window(b).topmost);  // the latest window is the one recorded
  EXPECT_TRUE(desktop.window(a).topmost);
}

}  // namespace
}  // namespace parlowick::app
