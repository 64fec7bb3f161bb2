#include "platform/linux/x11_platform.hpp"
#include "platform/system_desktop.hpp"

namespace parlowick::platform {

Desktop& system_desktop() {
  static x11::X11Desktop desktop;
  return desktop;
}

Keyboard& system_keyboard() {
  static x11::X11Keyboard keyboard;
  return keyboard;
}

ForegroundEvents& system_foreground_events() {
  static x11::X11ForegroundEvents events;
  return events;
}

}  // namespace parlowick::platform
