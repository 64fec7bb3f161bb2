#include "companion/commands.hpp"

#include <optional>
#include <string>

#include "companion/claude_reply.hpp"
#include "companion/debug_log.hpp"
#include "companion/records.hpp"
#include "companion/responses.hpp"
#include "companion/streaming_reply.hpp"
#include "companion/target_status.hpp"

namespace parlowick::companion {

commands::DiedAnswer accessibility_died() { return commands::DiedAnswer(kAccessibilityDied); }

commands::DiedAnswer target_status_died() {
  return commands::DiedAnswer::resolve(to_json(ConversationTargetStatus{
      false, false, "", std::string(kTargetStatusDiedLabel), std::string(kAccessibilityDied)}));
}

// ---- Streaming reply, target status, response state and latest-response copy ----
// Each call makes its own debug log (in the program a FileDebugLog) and its own client.
namespace {

using OptionalText = std::optional<std::string>;

std::optional<std::string_view> view(const OptionalText& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

commands::Command streaming_reply_command(platform::Automation& automation, platform::Desktop& desktop,
                                          const DebugLogMaker& make_log) {
  return commands::pooled("streaming_reply", {commands::arg::optional_text("target")}, accessibility_died(),
                          [&automation, &desktop, make_log](const OptionalText& target) {
                            return read_streaming_reply(automation, desktop, *make_log(), view(target));
                          });
}

std::vector<commands::Command> target_state_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                     platform::Clock& clock, const DebugLogMaker& make_log) {
  using namespace commands;
  return {
      pooled("conversation_is_foreground", {arg::optional_text("target")}, accessibility_died(),
             [&automation, &desktop, make_log](const OptionalText& target) {
               return target_is_foreground(automation, desktop, *make_log(), view(target));
             }),
      pooled("conversation_target_status", {arg::optional_text("target")}, target_status_died(),
             [&automation, &desktop, make_log](const OptionalText& target) {
               return target_status(automation, desktop, *make_log(), view(target));
             }),
      pooled("conversation_response_state", {arg::optional_text("target")}, accessibility_died(),
             [&automation, &desktop, make_log](const OptionalText& target) {
               return response_state(automation, desktop, *make_log(), view(target));
             }),
      pooled("copy_latest_conversation_response", {arg::optional_text("target")}, accessibility_died(),
             [&automation, &desktop, &clock, make_log](const OptionalText& target) {
               return copy_response(automation, desktop, *make_log(), clock, view(target));
             }),
  };
}

}  // namespace
// ---- end of streaming reply, target status, response state and copy ----

std::vector<commands::Command> companion_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                  platform::Clock& clock, typing::TypingSlots& slots,
                                                  DebugLogMaker make_log) {
  using namespace commands;
  std::vector<Command> table = {
      pooled("claude_reply_state", {}, accessibility_died(),
             [&automation, &desktop, &slots] {
               return read_claude_reply_state(automation, desktop, slots.typing_target);
             }),
      streaming_reply_command(automation, desktop, make_log),
  };
  // The interface's order: the draft and send commands come between these two.
  append(table, target_state_commands(automation, desktop, clock, make_log));
  return table;
}

}  // namespace parlowick::companion
