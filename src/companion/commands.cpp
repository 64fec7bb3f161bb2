#include "companion/commands.hpp"

#include "companion/records.hpp"

namespace parlowick::companion {

commands::DiedAnswer accessibility_died() { return commands::DiedAnswer(kAccessibilityDied); }

commands::DiedAnswer target_status_died() {
  return commands::DiedAnswer::resolve(to_json(ConversationTargetStatus{
      false, false, "", std::string(kTargetStatusDiedLabel), std::string(kAccessibilityDied)}));
}

}  // namespace parlowick::companion
