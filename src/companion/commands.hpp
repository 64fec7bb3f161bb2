#pragma once
// The chat-app commands, and what they answer when their blocking work dies.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "companion/debug_log.hpp"
#include "companion/texts.hpp"
#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "typing/typing_target.hpp"

namespace parlowick::companion {

inline constexpr std::string_view kAccessibilityDied = texts::kAccessibilityDied.here();
inline constexpr std::string_view kTargetStatusDiedLabel = "Claude, ChatGPT, or Codex";

// Every chat-app command but conversation_target_status rejects with kAccessibilityDied.
commands::DiedAnswer accessibility_died();
// conversation_target_status never rejects once its argument is read: it answers a status that
// found nothing.
commands::DiedAnswer target_status_died();

// The debug log of one command call: a FileDebugLog in the program.
using DebugLogMaker = std::function<std::unique_ptr<DebugLog>()>;

// claude_reply_state, which the page polls while it reads Claude's replies aloud, and the
// conversation commands, each call with a debug log of its own. The clock times their fixed pauses.
std::vector<commands::Command> companion_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                  platform::Clock& clock, typing::TypingSlots& slots,
                                                  DebugLogMaker make_log);

}  // namespace parlowick::companion
