#include "companion/commands.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "companion/claude_reply.hpp"
#include "companion/debug_log.hpp"
#include "companion/drafts.hpp"
#include "companion/records.hpp"
#include "companion/send_message.hpp"

namespace parlowick::companion {

namespace {

// --- Draft and send commands ---

// The seams of a conversation command, and the debug-log file its calls write to.
struct DraftSeams {
  platform::Automation& automation;
  platform::Desktop& desktop;
  platform::Clock& clock;
  FileDebugLog log;
};

// One conversation command call: a debug-log writer of its own over the shared file, and the seams
// its body starts from.
struct DraftCall {
  explicit DraftCall(const DraftSeams& s) : log(s.log), seams{s.automation, s.desktop, log, s.clock} {}
  FileDebugLog log;
  ChatAppSeams seams;
};

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::vector<commands::Command> draft_commands(const DraftSeams& s) {
  using namespace commands;
  return {
      pooled("insert_conversation_draft", {arg::text("draft"), arg::optional_text("target")}, accessibility_died(),
             [s](const std::string& draft, const std::optional<std::string>& target) {
               DraftCall call(s);
               return insert_draft(call.seams, draft, view(target));
             }),
      pooled("clear_conversation_draft", {arg::optional_text("target")}, accessibility_died(),
             [s](const std::optional<std::string>& target) {
               DraftCall call(s);
               return clear_draft(call.seams, view(target));
             }),
      pooled("send_conversation_message", {arg::text("draft"), arg::optional_text("target")}, accessibility_died(),
             [s](const std::string& draft, const std::optional<std::string>& target) {
               DraftCall call(s);
               return send_message(call.seams, draft, view(target));
             }),
  };
}

// --- end of draft and send commands ---

}  // namespace

commands::DiedAnswer accessibility_died() { return commands::DiedAnswer(kAccessibilityDied); }

commands::DiedAnswer target_status_died() {
  return commands::DiedAnswer::resolve(to_json(ConversationTargetStatus{
      false, false, "", std::string(kTargetStatusDiedLabel), std::string(kAccessibilityDied)}));
}

std::vector<commands::Command> companion_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                  platform::Clock& clock, typing::TypingSlots& slots,
                                                  FileDebugLog debug_log) {
  using namespace commands;
  std::vector<Command> table = {
      pooled("claude_reply_state", {}, accessibility_died(),
             [&automation, &desktop, &slots] {
               return read_claude_reply_state(automation, desktop, slots.typing_target);
             }),
  };
  append(table, draft_commands({automation, desktop, clock, std::move(debug_log)}));
  return table;
}

}  // namespace parlowick::companion
