// The system's UI Automation on Linux: no client ever starts, and every call says so in Linux terms.

#include <gtest/gtest.h>

#include "companion/claude_reply.hpp"
#include "companion/recording_debug_log.hpp"
#include "companion/responses.hpp"
#include "companion/streaming_reply.hpp"
#include "companion/target_status.hpp"
#include "companion/ui_automation.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace parlowick::companion {
namespace {

TEST(LinuxAutomation, NoClientStartsSoEveryCallAnswersTheStartFailure) {
  const auto automation = platform::make_automation();
  for (int call = 0; call < 2; ++call) {
    const auto client = start_ui_automation(*automation);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), "Parlowick can't reach chat apps on Linux.");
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
  EXPECT_EQ(state.error(), "Parlowick can't reach chat apps on Linux.");
}

// The conversation commands answer the start failure; the status folds it into a record that
// found nothing.
TEST(LinuxAutomation, TheConversationBodiesAnswerTheStartFailure) {
  const auto automation = platform::make_automation();
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeClock clock;
  RecordingDebugLog log;
  const std::string failed = "Parlowick can't reach chat apps on Linux.";

  EXPECT_EQ(to_json(target_status(*automation, desktop, log, "claude")),
            R"({"found":false,"ready":false,"name":"","label":"Claude, ChatGPT, Codex, or Antigravity IDE",)"
            R"("detail":"Parlowick can't reach chat apps on Linux."})");
  const auto front = target_is_foreground(*automation, desktop, log, std::nullopt);
  ASSERT_FALSE(front.ok());
  EXPECT_EQ(front.error(), failed);
  const auto state = response_state(*automation, desktop, log, "codex");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), failed);
  const auto copied = copy_response(*automation, desktop, log, clock, std::nullopt);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), failed);
  const auto streamed = read_streaming_reply(*automation, desktop, log, "claude");
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), failed);

  // Only the two bodies that write their line before the client starts leave one.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{R"(response_state target=Some("codex"))", "copy_response target=None"}));
  EXPECT_EQ(clock.elapsed(), platform::Duration::zero());
}

}  // namespace
}  // namespace parlowick::companion
