#include "app/keep_on_top.hpp"

#include "util/json_writer.hpp"

namespace parlowick::app {

void KeepOnTop::start_topmost_keeper(WindowHandle main, const std::function<bool(std::function<void()>)>& start_thread,
                                     platform::ForegroundEvents& events) {
  main_window_.exchange(main);
  if (keeper_started_.exchange(true)) return;
  (void)start_thread([this, &events] { run_topmost_keeper(events); });
}

void KeepOnTop::set_keep_on_top(bool enabled) {
  std::lock_guard lock(change_);
  enabled_.exchange(enabled);
  const WindowHandle main = main_window_.load();
  if (main == 0 || !desktop_.is_window(main)) return;
  if (enabled) {
    release_checks_.store(0);
    if (desktop_.set_topmost(main, true)) reassert_count_.fetch_add(1);
  } else {
    release_checks_.store(kReleaseCheckTicks);
    (void)desktop_.set_topmost(main, false);
  }
}

KeepOnTopState KeepOnTop::keep_on_top_state() {
  KeepOnTopState s;
  s.enabled = enabled_.load();
  s.reasserts = reassert_count_.load();
  const WindowHandle main = main_window_.load();
  if (main != 0 && desktop_.is_window(main)) {
    s.topmost = desktop_.has_topmost_style(main);
    s.covered = is_main_window_covered(main);
  }
  return s;
}

void KeepOnTop::reassert_topmost(bool force) {
  if (!enabled_.load()) return;
  const WindowHandle main = main_window_.load();
  if (main == 0) return;
  if (!desktop_.is_window(main)) return;
  if (!desktop_.is_visible(main)) return;
  if (desktop_.is_minimised(main)) return;
  if (!force && desktop_.has_topmost_style(main) && !is_main_window_covered(main)) return;
  std::lock_guard lock(change_);
  if (!enabled_.load()) return;  // turned off while this re-assertion was being decided
  if (desktop_.set_topmost(main, true)) reassert_count_.fetch_add(1);
}

bool KeepOnTop::is_main_window_covered(WindowHandle window) {
  const platform::ProcessId own = desktop_.current_process_id();
  WindowHandle above = desktop_.window_above(window);
  std::uint32_t steps = 0;
  for (;;) {
    if (above == 0) return false;
    if (steps > kMaxCoverSteps) return false;
    if (desktop_.is_visible(above) && desktop_.window_process_id(above) != own) return true;
    above = desktop_.window_above(above);
    ++steps;
  }
}

void KeepOnTop::release_if_pending() {
  if (release_checks_.load() == 0) return;
  std::lock_guard lock(change_);
  const std::uint32_t left = release_checks_.load();
  if (enabled_.load() || left == 0) return;
  const WindowHandle main = main_window_.load();
  if (main == 0 || !desktop_.is_window(main)) {
    release_checks_.store(0);
    return;
  }
  if (desktop_.has_topmost_style(main)) {
    (void)desktop_.set_topmost(main, false);
    release_checks_.store(kReleaseCheckTicks);
  } else {
    release_checks_.store(left - 1);
  }
}

void KeepOnTop::on_window_shown_event() {
  reassert_topmost(true);
  burst_.exchange(kBurstTicks);
}

void KeepOnTop::on_timer_tick() {
  ++ticks_;
  bool force = false;
  if (const std::uint32_t burst = burst_.load(); burst != 0) {
    burst_.exchange(burst - 1);
    force = true;
  } else {
    force = ticks_ % 4 == 0;
  }
  reassert_topmost(force);
  release_if_pending();
}

void KeepOnTop::run_topmost_keeper(platform::ForegroundEvents& events) {
  reassert_topmost(true);
  ticks_ = 0;
  events.run(
      kKeepOnTopTick, [this] { on_window_shown_event(); }, [this] { on_timer_tick(); });
}

std::string to_json(const KeepOnTopState& r) {
  return json::Writer()
      .begin_object()
      .field("enabled", r.enabled)
      .field("topmost", r.topmost)
      .field("covered", r.covered)
      .field("reasserts", r.reasserts)
      .end_object()
      .take();
}

std::vector<commands::Command> keep_on_top_commands(KeepOnTop& keeper) {
  using namespace commands;
  return {
      inline_command("set_keep_on_top", {arg::boolean("enabled")},
                     [&keeper](bool enabled) { keeper.set_keep_on_top(enabled); }),
      inline_command("keep_on_top_state", {}, [&keeper] { return keeper.keep_on_top_state(); }),
  };
}

}  // namespace parlowick::app
