#pragma once
// A chat app's replies as its buttons show them: whether it is still writing (a Stop button), how
// many replies it has finished (one copy button each), and the text of the latest one, copied
// through the clipboard.

#include <optional>
#include <string>
#include <string_view>

#include "companion/buttons.hpp"
#include "companion/conversation_target.hpp"
#include "companion/debug_log.hpp"
#include "companion/records.hpp"
#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

// A button name test: the words, how they are compared and the words that exclude a button.
struct ButtonRule {
  Words words;
  MatchMode mode;
  Words exclude;
};

// The button that shows the app is writing: "stop" (Exact for Codex and ChatGPT, else Prefix).
ButtonRule stop_rule(TargetKind kind);
// The copy button of a finished reply, never one whose name holds "code": "copy" (Contains for
// Claude and Focused, Exact for Codex and ChatGPT), "copy response" (Exact) for Antigravity.
ButtonRule copy_rule(TargetKind kind);

// Writes "response_state target={debug form}", then counts the window's buttons (to depth 40, live
// or not, wherever they lie) by the kind's rules. Fails only with the start or resolution sentence.
Result<ConversationResponseState> response_state(platform::Automation& automation, platform::Desktop& desktop,
                                                 DebugLog& log, std::optional<std::string_view> target);

// Writes "copy_response target={debug form}", invokes the last copy button that begins left of the
// window's middle, waits 150 ms and answers the clipboard's text as it is, untrimmed. A clipboard
// that did not change since before the click answers "The copied response could not be read.", as
// one that holds no text does.
Result<std::string> copy_response(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                  platform::Clock& clock, std::optional<std::string_view> target);

}  // namespace parlowick::companion
