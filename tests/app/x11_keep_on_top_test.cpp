// Keep-on-top against real X clients under a window manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/keep_on_top.hpp"
#include "typing/x11_fixture.hpp"

namespace parlowick::app {
namespace {

using namespace std::chrono_literals;
using parlowick::testing::OwnWindow;
using parlowick::testing::wait_until;

using X11KeepOnTop = parlowick::testing::X11DesktopTest;

// The real X11 events, counting the watcher's ticks so a test can wait for some to pass.
class CountedEvents final : public platform::ForegroundEvents {
 public:
  void run(platform::Duration period, const std::function<void()>& on_shown,
           const std::function<void()>& on_tick) override {
    events_.run(period, on_shown, [&] {
      on_tick();
      ++ticks_;
    });
  }
  void stop() { events_.stop(); }
  unsigned ticks() const { return ticks_.load(); }

 private:
  platform::x11::X11ForegroundEvents events_;
  std::atomic<unsigned> ticks_{0};
};

// The keeper over the bar with its watcher on a thread of its own, stopped and joined however the
// test ends.
struct RunningKeeper {
  explicit RunningKeeper(WindowHandle bar) {
    keeper.start_topmost_keeper(
        bar,
        [this](std::function<void()> body) {
          watcher = std::thread(std::move(body));
          return true;
        },
        events);
  }
  ~RunningKeeper() {
    events.stop();
    if (watcher.joinable()) watcher.join();
  }
  RunningKeeper(const RunningKeeper&) = delete;
  RunningKeeper& operator=(const RunningKeeper&) = delete;

  platform::x11::X11Desktop desktop;
  KeepOnTop keeper{desktop};
  CountedEvents events;
  std::thread watcher;
};

TEST_F(X11KeepOnTop, KeepOnTopHoldsTheBarAboveAnotherAlwaysOnTopWindowUntilTurnedOff) {
  OwnWindow bar("Parlowick");
  const WindowHandle bar_window = bar.id();
  ASSERT_TRUE(wait_until([&] { return desktop_.is_visible(bar_window); }));

  RunningKeeper running(bar_window);
  KeepOnTop& keeper = running.keeper;
  CountedEvents& events = running.events;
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
  // The window manager restacks the active window on its own for a while; the watcher wins back.
  EXPECT_TRUE(wait_until([&] { return bar_above_other() && !keeper.is_main_window_covered(bar_window); }));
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
  const unsigned ticks = events.ticks();
  ASSERT_TRUE(wait_until([&] { return events.ticks() >= ticks + 5; }));  // the watcher has looked again
  EXPECT_TRUE(keeper.is_main_window_covered(bar_window));
  EXPECT_FALSE(desktop_.has_topmost_style(bar_window));
  EXPECT_FALSE(keeper.keep_on_top_state().topmost);
}

// The rhythm re-asserts a bar that is already above everything without a single request (so the
// window manager never restacks for nothing), and still brings a covered bar back.
TEST_F(X11KeepOnTop, ABarAlreadyOnTopCostsNoRequestAndACoveredBarIsBroughtBack) {
  OwnWindow bar("Parlowick");
  const WindowHandle bar_window = bar.id();
  ASSERT_TRUE(wait_until([&] { return desktop_.is_visible(bar_window); }));

  RunningKeeper running(bar_window);
  platform::x11::X11Desktop& keeper_desktop = running.desktop;
  KeepOnTop& keeper = running.keeper;
  CountedEvents& events = running.events;
  auto bar_on_top = [&] {
    const auto stack = desktop_.top_level_windows();  // topmost first
    return !stack.empty() && stack.front() == bar_window && desktop_.has_topmost_style(bar_window);
  };
  ASSERT_TRUE(wait_until(bar_on_top));

  // Over more than a whole forced round of ticks nothing reaches the X server, yet the rhythm ran.
  // Other test programs share this display, and the keeper rightly reads again what their windows
  // change, so a round disturbed by them is tried again; a keeper that restacks fails every round.
  const unsigned reasserts = keeper.keep_on_top_state().reasserts;
  const auto restacks = keeper_desktop.restacks_sent();
  bool quiet_round = false;
  for (int round = 0; round < 5 && !quiet_round; ++round) {
    const auto requests = keeper_desktop.requests_sent();
    const auto restacks_before = keeper_desktop.restacks_sent();
    const unsigned ticks = events.ticks();
    ASSERT_TRUE(wait_until([&] { return events.ticks() >= ticks + 2 * kBurstTicks + 1; }));
    quiet_round = keeper_desktop.requests_sent() == requests && keeper_desktop.restacks_sent() == restacks_before;
  }
  EXPECT_TRUE(quiet_round) << "a bar already on top was restacked";
  EXPECT_GT(keeper.keep_on_top_state().reasserts, reasserts);
  EXPECT_TRUE(bar_on_top());

  // Another always-on-top window comes up above the bar: the bar is asked back on top.
  auto other = start_receiver("Always on top", true);
  const WindowHandle other_window = receiver_window_;
  activate(other_window);
  EXPECT_TRUE(wait_until([&] { return keeper_desktop.restacks_sent() > restacks; }));
  EXPECT_TRUE(wait_until([&] { return bar_on_top() && !keeper.is_main_window_covered(bar_window); }));
}

}  // namespace
}  // namespace parlowick::app
