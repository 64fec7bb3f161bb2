#pragma once
// What one chat-app command call works with: its own automation client, the desktop (the window in
// front and the process image paths of windows) and the debug log. Nothing of it outlives the call
// but the log.

#include "companion/debug_log.hpp"
#include "platform/automation.hpp"
#include "platform/desktop.hpp"

namespace parlowick::companion {

struct ChatAppCall {
  platform::AutomationClient& client;
  platform::Desktop& desktop;
  DebugLog& log;
};

}  // namespace parlowick::companion
