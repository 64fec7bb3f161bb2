#pragma once
// The typing-target and keep-on-top commands, and the two watcher threads started at setup, over the
// desktop seams.

#include <functional>
#include <string>

#include "app/commands.hpp"
#include "app/keep_on_top.hpp"
#include "app/program.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/foreground_events.hpp"
#include "platform/keyboard.hpp"
#include "shell/shell.hpp"
#include "typing/typing_target.hpp"

namespace parlowick::app {

struct DesktopServices {
  platform::Desktop& desktop;
  platform::Keyboard& keyboard;
  platform::Clock& clock;
  platform::ForegroundEvents& events;
  typing::TypingSlots& slots;
  KeepOnTop& keeper;
  // Starts a detached thread with the given name (empty: unnamed); false when it cannot.
  std::function<bool(const std::string& name, std::function<void()> body)> start_thread;
  // The kind of native window handle this desktop works with; the main window's handle of any other
  // kind is not taken.
  shell::NativeHandle::Kind handle_kind;
};

void wire_desktop(CommandWork& work, Lifecycle& lifecycle, const DesktopServices& services);

}  // namespace parlowick::app
