#include "companion/commands.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "companion/claude_reply.hpp"
#include "companion/debug_log.hpp"
#include "companion/drafts.hpp"
#include "companion/records.hpp"
#include "companion/responses.hpp"
#include "companion/send_message.hpp"
#include "companion/streaming_reply.hpp"
#include "companion/target_status.hpp"

namespace parlowick::companion {

commands::DiedAnswer accessibility_died() { return commands::DiedAnswer(kAccessibilityDied); }

commands::DiedAnswer target_status_died() {
  return commands::DiedAnswer::resolve(to_json(ConversationTargetStatus{
      false, false, "", std::string(kTargetStatusDiedLabel), std::string(kAccessibilityDied)}));
}

namespace {

using OptionalText = std::optional<std::string>;

std::optional<std::string_view> view(const OptionalText& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// What every conversation command call starts from; each call makes its own debug log and client.
struct ConversationSeams {
  platform::Automation& automation;
  platform::Desktop& desktop;
  platform::Clock& clock;
  DebugLogMaker make_log;
};

// One draft or send call: its debug log and the seams its body starts from.
struct DraftCall {
  explicit DraftCall(const ConversationSeams& s) : log(s.make_log()), seams{s.automation, s.desktop, *log, s.clock} {}
  std::unique_ptr<DebugLog> log;
  ChatAppSeams seams;
};

commands::Command streaming_reply_command(const ConversationSeams& s) {
  return commands::pooled("streaming_reply", {commands::arg::optional_text("target")}, accessibility_died(),
                          [s](const OptionalText& target) {
                            return read_streaming_reply(s.automation, s.desktop, *s.make_log(), view(target));
                          });
}

std::vector<commands::Command> draft_commands(const ConversationSeams& s) {
  using namespace commands;
  return {
      pooled("insert_conversation_draft", {arg::text("draft"), arg::optional_text("target")}, accessibility_died(),
             [s](const std::string& draft, const OptionalText& target) {
               DraftCall call(s);
               return insert_draft(call.seams, draft, view(target));
             }),
      pooled("clear_conversation_draft", {arg::optional_text("target")}, accessibility_died(),
             [s](const OptionalText& target) {
               DraftCall call(s);
               return clear_draft(call.seams, view(target));
             }),
      pooled("send_conversation_message", {arg::text("draft"), arg::optional_text("target")}, accessibility_died(),
             [s](const std::string& draft, const OptionalText& target) {
               DraftCall call(s);
               return send_message(call.seams, draft, view(target));
             }),
  };
}

std::vector<commands::Command> target_state_commands(const ConversationSeams& s) {
  using namespace commands;
  return {
      pooled("conversation_is_foreground", {arg::optional_text("target")}, accessibility_died(),
             [s](const OptionalText& target) {
               return target_is_foreground(s.automation, s.desktop, *s.make_log(), view(target));
             }),
      pooled("conversation_target_status", {arg::optional_text("target")}, target_status_died(),
             [s](const OptionalText& target) {
               return target_status(s.automation, s.desktop, *s.make_log(), view(target));
             }),
      pooled("conversation_response_state", {arg::optional_text("target")}, accessibility_died(),
             [s](const OptionalText& target) {
               return response_state(s.automation, s.desktop, *s.make_log(), view(target));
             }),
      pooled("copy_latest_conversation_response", {arg::optional_text("target")}, accessibility_died(),
             [s](const OptionalText& target) {
               return copy_response(s.automation, s.desktop, *s.make_log(), s.clock, view(target));
             }),
  };
}

}  // namespace

std::vector<commands::Command> companion_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                  platform::Clock& clock, typing::TypingSlots& slots,
                                                  DebugLogMaker make_log) {
  using namespace commands;
  const ConversationSeams seams{automation, desktop, clock, std::move(make_log)};
  // In the interface's order.
  std::vector<Command> table = {
      pooled("claude_reply_state", {}, accessibility_died(),
             [&automation, &desktop, &slots] {
               return read_claude_reply_state(automation, desktop, slots.typing_target);
             }),
      streaming_reply_command(seams),
  };
  append(table, draft_commands(seams));
  append(table, target_state_commands(seams));
  return on_lane(Lane::Accessibility, std::move(table));
}

}  // namespace parlowick::companion
