#pragma once
// Keeps the bar above every other always-on-top window while keep-on-top is on: a watcher thread puts
// it back on top when another program's window comes forward, and looks again every 250 ms.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "platform/desktop.hpp"
#include "platform/foreground_events.hpp"

namespace parlowick::app {

using platform::WindowHandle;

inline constexpr auto kKeepOnTopTick = platform::milliseconds(250);
// Windows examined above the bar at most: the one directly above, then 4096 more.
inline constexpr std::uint32_t kMaxCoverSteps = 4096;
// Ticks that force a re-assertion after another program's window came forward.
inline constexpr std::uint32_t kBurstTicks = 4;
// Ticks on which the watcher makes sure a released bar stays released.
inline constexpr std::uint32_t kReleaseCheckTicks = 4;

struct KeepOnTopState {
  bool enabled = false;
  bool topmost = false;
  bool covered = false;
  std::uint32_t reasserts = 0;
};

std::string to_json(const KeepOnTopState& r);

class KeepOnTop {
 public:
  explicit KeepOnTop(platform::Desktop& desktop) : desktop_(desktop) {}

  // Records the bar and starts the watcher once; `start_thread` runs the body on a new thread and
  // answers false when it cannot (the failure is dropped, and never retried).
  void start_topmost_keeper(WindowHandle main, const std::function<bool(std::function<void()>)>& start_thread,
                            platform::ForegroundEvents& events);

  void set_keep_on_top(bool enabled);
  KeepOnTopState keep_on_top_state();

  void reassert_topmost(bool force);
  bool is_main_window_covered(WindowHandle window);

  // The watcher's steps.
  void on_window_shown_event();
  void on_timer_tick();
  void run_topmost_keeper(platform::ForegroundEvents& events);

  // For tests that start from a given count.
  void set_reassert_count(std::uint32_t n) { reassert_count_.store(n); }
  void set_main_window(WindowHandle w) { main_window_.exchange(w); }

 private:
  void release_if_pending();

  platform::Desktop& desktop_;
  std::atomic<bool> enabled_{true};
  std::atomic<WindowHandle> main_window_{0};
  std::atomic<bool> keeper_started_{false};
  std::atomic<std::uint32_t> burst_{0};
  std::atomic<std::uint32_t> reassert_count_{0};
  // After keep-on-top is turned off the watcher checks the bar on this many more ticks and releases it
  // again if it reads back topmost: a re-assertion that was already on its way cannot keep it on top.
  std::atomic<std::uint32_t> release_checks_{0};
  std::uint32_t ticks_ = 0;  // watcher thread only
  // Orders each flag check with its topmost change, so no re-assertion follows a release.
  std::mutex change_;
};

// set_keep_on_top and keep_on_top_state.
std::vector<commands::Command> keep_on_top_commands(KeepOnTop& keeper);

}  // namespace parlowick::app
