#include "platform/automation.hpp"

namespace parlowick::platform {
namespace {

// Until the COM client is built, no client starts here either: the chat-app commands answer as when
// UI Automation cannot start.
class NoAutomation final : public Automation {
 public:
  std::unique_ptr<AutomationClient> start() override { return nullptr; }
};

}  // namespace

std::unique_ptr<Automation> make_automation() { return std::make_unique<NoAutomation>(); }

}  // namespace parlowick::platform
