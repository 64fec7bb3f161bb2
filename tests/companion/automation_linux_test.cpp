// The system's UI Automation on Linux: no client ever starts.

#include <gtest/gtest.h>

#include "companion/ui_automation.hpp"

namespace parlowick::companion {
namespace {

TEST(LinuxAutomation, NoClientStartsSoEveryCallAnswersTheStartFailure) {
  const auto automation = platform::make_automation();
  for (int call = 0; call < 2; ++call) {
    const auto client = start_ui_automation(*automation);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), "Windows accessibility could not start.");
  }
}

}  // namespace
}  // namespace parlowick::companion
