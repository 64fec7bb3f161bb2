#pragma once
// The chat-app commands, and what they answer when their blocking work dies.

#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "companion/debug_log.hpp"
#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "typing/typing_target.hpp"

namespace parlowick::companion {

inline constexpr std::string_view kAccessibilityDied = "Windows accessibility stopped unexpectedly. Please try again.";
inline constexpr std::string_view kTargetStatusDiedLabel = "Claude, ChatGPT, or Codex";

// Every chat-app command but conversation_target_status rejects with kAccessibilityDied.
commands::DiedAnswer accessibility_died();
// conversation_target_status never rejects once its argument is read: it answers a status that
// found nothing.
commands::DiedAnswer target_status_died();

// claude_reply_state, which the page polls while it reads Claude's replies aloud, and the
// conversation commands that drive a chat app's message box. Their waits run on `clock`; each of
// their calls writes through a copy of `debug_log` (the program passes FileDebugLog()).
std::vector<commands::Command> companion_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                  platform::Clock& clock, typing::TypingSlots& slots,
                                                  FileDebugLog debug_log);

}  // namespace parlowick::companion
