#pragma once
// Plays a script of window events and ticks, then returns.

#include <string>

#include "platform/foreground_events.hpp"

namespace parlowick::platform::fake {

class FakeForegroundEvents : public ForegroundEvents {
 public:
  // 'e': another program's window came forward; 't': one tick; anything else is skipped.
  explicit FakeForegroundEvents(std::string script) : script_(std::move(script)) {}

  void run(Duration period, const std::function<void()>& on_shown, const std::function<void()>& on_tick) override {
    period_ = period;
    for (char c : script_) {
      if (c == 'e') on_shown();
      if (c == 't') on_tick();
      if (after_step) after_step(c);
    }
  }
  Duration period() const { return period_; }
  std::function<void(char)> after_step;

 private:
  std::string script_;
  Duration period_{};
};

}  // namespace parlowick::platform::fake
