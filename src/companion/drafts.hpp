#pragma once
// A draft in a chat app's message box: placed through its Value pattern and read back until the box
// shows it, and cleared again. Sending builds on the placing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "companion/chat_app_call.hpp"
#include "companion/conversation_target.hpp"
#include "platform/clock.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

// What a conversation command's body starts from: the automation to start its own client with, the
// desktop, the call's debug log and the clock its waits run on.
struct ChatAppSeams {
  platform::Automation& automation;
  platform::Desktop& desktop;
  DebugLog& log;
  platform::Clock& clock;
};

inline constexpr std::string_view kSaySomethingFirst = "Say or type something first.";

// CRLF pairs turned into LF, then trimmed of Unicode white space; a lone CR stays. Two texts match
// when these forms are equal byte for byte.
std::string normalize_draft_text(std::string_view text);

// The box's value set to `text`, then read every 40 ms until it matches, up to `limit` after the
// value was set. The last value read decides the sentence when it never matches.
Status insert_draft_verified(const ChatAppCall& call, platform::Clock& clock, const ElementRef& box, TargetKind kind,
                             std::string_view text, std::chrono::seconds limit);

// Finds the target's message box and places `text` (already trimmed) there: Claude and the focused
// window are focused first and given 200 ms; the Antigravity IDE gets 5 s to show it, the others 1 s.
Status place_draft(const ChatAppCall& call, platform::Clock& clock, ConversationTarget target, std::string_view text);

// How a key string aimed at a target's message box went.
enum class KeysOutcome { Sent, NotInFront, Failed };

// Focuses the box, then sends the keys only while the target's window is still the one in front:
// keys go wherever the keyboard focus is, so a window that lost the front would get them. Nothing is
// sent when it is not in front.
KeysOutcome press_keys_in_front(const ChatAppCall& call, const ElementRef& window, const ElementRef& box,
                                std::string_view keys);

// The body of insert_conversation_draft.
Status insert_draft(const ChatAppSeams& seams, std::string_view draft, std::optional<std::string_view> target);
// The body of clear_conversation_draft: Claude and the focused window by Ctrl+A and Backspace, the
// others by an empty value. The box is not read back.
Status clear_draft(const ChatAppSeams& seams, std::optional<std::string_view> target);

}  // namespace parlowick::companion
