#pragma once
// The X11 implementations of the desktop seams.

#include "platform/foreground_events.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_keyboard.hpp"

namespace parlowick::platform::x11 {

class X11ForegroundEvents final : public ForegroundEvents {
 public:
  void run(Duration period, const std::function<void()>& on_shown, const std::function<void()>& on_tick) override;
};

}  // namespace parlowick::platform::x11
