#include "companion/commands.hpp"

#include "companion/claude_reply.hpp"
#include "companion/records.hpp"

namespace parlowick::companion {

commands::DiedAnswer accessibility_died() { return commands::DiedAnswer(kAccessibilityDied); }

commands::DiedAnswer target_status_died() {
  return commands::DiedAnswer::resolve(to_json(ConversationTargetStatus{
      false, false, "", std::string(kTargetStatusDiedLabel), std::string(kAccessibilityDied)}));
}

std::vector<commands::Command> companion_commands(platform::Automation& automation, platform::Desktop& desktop,
                                                  typing::TypingSlots& slots) {
  using namespace commands;
  return {
      pooled("claude_reply_state", {}, accessibility_died(),
             [&automation, &desktop, &slots] {
               return read_claude_reply_state(automation, desktop, slots.typing_target);
             }),
  };
}

}  // namespace parlowick::companion
