#pragma once
// What the chat-app commands answer when their blocking work dies.

#include <string_view>

#include "commands/command.hpp"

namespace parlowick::companion {

inline constexpr std::string_view kAccessibilityDied = "Windows accessibility stopped unexpectedly. Please try again.";
inline constexpr std::string_view kTargetStatusDiedLabel = "Claude, ChatGPT, or Codex";

// Every chat-app command but conversation_target_status rejects with kAccessibilityDied.
commands::DiedAnswer accessibility_died();
// conversation_target_status never rejects once its argument is read: it answers a status that
// found nothing.
commands::DiedAnswer target_status_died();

}  // namespace parlowick::companion
