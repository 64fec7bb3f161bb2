// The system's UI Automation on Linux: no client ever starts.

#include <gtest/gtest.h>

#include "companion/claude_reply.hpp"
#include "companion/ui_automation.hpp"
#include "platform/fake/fake_desktop.hpp"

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

// Here no window belongs to the Claude app, so the reply reader answers that it is not open; were
// there one, it would answer the start failure.
TEST(LinuxAutomation, TheReplyReaderAnswersNotOpenOrTheStartFailure) {
  const auto automation = platform::make_automation();
  platform::fake::FakeDesktop desktop;
  std::atomic<platform::WindowHandle> target{0};
  auto state = read_claude_reply_state(*automation, desktop, target);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "The Claude desktop app isn't open.");

  desktop.set_process_path(50, R"(C:\Program Files\WindowsApps\Claude_1.0_x64__abc\claude.exe)");
  target = desktop.add({.pid = 50, .title = "Claude"});
  state = read_claude_reply_state(*automation, desktop, target);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "Windows accessibility could not start.");
}

}  // namespace
}  // namespace parlowick::companion
