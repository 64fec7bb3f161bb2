#pragma once
// Whether a chat app can be driven right now: is its window in front, and is it open with its
// message box ready.

#include <optional>
#include <string_view>

#include "companion/conversation_target.hpp"
#include "companion/debug_log.hpp"
#include "companion/records.hpp"
#include "platform/automation.hpp"
#include "platform/desktop.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

// The label of a status that names no app.
inline constexpr std::string_view kAnyTargetLabel = "Claude, ChatGPT, Codex, or Antigravity IDE";

// "Claude — desktop app", "Codex — current Windows task", "ChatGPT — desktop app",
// "Antigravity IDE — current Windows task" or "Focused text box".
std::string_view target_label(TargetKind kind);

// Whether the target's window is the window in front. Fails with the start or resolution sentence,
// or "{app}'s Windows handle is unavailable." when the window's handle cannot be read.
Result<bool> target_is_foreground(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                  std::optional<std::string_view> target);

// Whether the target is open and its message box ready, as a record: every failure is folded into
// it, the sentence as its detail. It counts as found when ready or when the failure says the app
// itself was seen open.
ConversationTargetStatus target_status(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                       std::optional<std::string_view> target);

}  // namespace parlowick::companion
