#pragma once
// The running system's seams as objects: main makes them once, owns them and passes references down.

#include <memory>

#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/foreground_events.hpp"
#include "platform/keyboard.hpp"
#include "platform/processes.hpp"

namespace parlowick::platform {

struct SystemSeams {
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<ForegroundEvents> foreground_events;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Automation> automation;
};

// X11 and POSIX here, Win32 on Windows.
SystemSeams make_system_seams();

}  // namespace parlowick::platform
