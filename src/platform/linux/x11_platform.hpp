#pragma once
// The X11 implementations of the desktop seams.

#include <atomic>

#include "platform/foreground_events.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_keyboard.hpp"

namespace parlowick::platform::x11 {

class X11ForegroundEvents final : public ForegroundEvents {
 public:
  void run(Duration period, const std::function<void()>& on_shown, const std::function<void()>& on_tick) override;
  // Makes `run` return after its current step (the program never stops it; tests do).
  void stop() { stop_.store(true); }

 private:
  std::atomic<bool> stop_{false};
};

}  // namespace parlowick::platform::x11
