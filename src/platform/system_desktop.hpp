#pragma once
// The running system's desktop, keyboard and foreground events (X11 here, Win32 on Windows).

#include "platform/desktop.hpp"
#include "platform/foreground_events.hpp"
#include "platform/keyboard.hpp"

namespace parlowick::platform {

Desktop& system_desktop();
Keyboard& system_keyboard();
ForegroundEvents& system_foreground_events();

}  // namespace parlowick::platform
