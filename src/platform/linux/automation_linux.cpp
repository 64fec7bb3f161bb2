#include "platform/automation.hpp"

namespace parlowick::platform {
namespace {

// There is no UI Automation here: every chat-app command answers as when it cannot start on Windows.
class NoAutomation final : public Automation {
 public:
  std::unique_ptr<AutomationClient> start() override { return nullptr; }
};

}  // namespace

std::unique_ptr<Automation> make_automation() { return std::make_unique<NoAutomation>(); }

}  // namespace parlowick::platform
