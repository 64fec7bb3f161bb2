// claude_reply_state as the page polls it: through the dispatcher and the headless shell, on a fake
// desktop and element tree.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "companion/commands.hpp"
#include "companion/recording_debug_log.hpp"
#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace parlowick::app {
namespace {

using namespace platform::fake;
using parlowick::testing::ProgramFixture;
using Kind = shell::Answer::Kind;

struct ClaudeReplyCommand : ::testing::Test {
  ClaudeReplyCommand() {
    desk.set_process_path(50, R"(C:\Program Files\WindowsApps\Claude_1.2.3_x64__abc\app\claude.exe)");
  }
  platform::WindowHandle open_claude() {
    const auto h = desk.add({.pid = 50, .title = "Claude"});
    uia.set_tree(desktop({window("Claude").hwnd(h).with({
        group()
            .cls("font-claude-message")
            .at({0, 100, 500, 200})
            .with({
                text("Here is the fix:").at({0, 100, 500, 120}),
                group().cls("code-block-wrapper").with({text("x = \"1\"").at({0, 130, 500, 150})}),
            }),
        group().cls("rounded-3xl bg-alpha-2").with({text("my question")}),
        group().cls("font-claude-message").at({0, 300, 500, 400}).with({text("Done.").at({0, 300, 500, 320})}),
        button("Stop response"),
    })}));
    return h;
  }

  FakeDesktop desk;
  FakeAutomation uia;
  FakeClock clock;
  typing::TypingSlots slots;
  ProgramFixture f{companion::companion_commands(uia, desk, clock, slots,
                                                 [] { return std::make_unique<companion::RecordingDebugLog>(); })};
};

TEST_F(ClaudeReplyCommand, AnswersTheRecordOfTheClaudeWindow) {
  open_claude();
  const auto a = f.call("claude_reply_state");
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, R"({"busy":true,"replyCount":2,"latest":"Done.",)"
                    R"("recent":["Here is the fix:\n\n```\nx = \"1\"\n```","Done."]})");
}

TEST_F(ClaudeReplyCommand, RejectsWithTheReadersSentences) {
  // Where no client ever starts (Linux), the answer is that the app is not open: no Claude window
  // is found before the client would start.
  uia.fail_start();
  auto a = f.call("claude_reply_state");
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_EQ(a.json, "\"The Claude desktop app isn't open.\"");

  const auto h = open_claude();
  a = f.call("claude_reply_state");
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_EQ(a.json, testing::quoted(testing::kStartFailure));

  uia.fail_start(false);
  uia.set_tree(desktop({window("Claude").hwnd(h + 1)}));
  a = f.call("claude_reply_state");
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_EQ(a.json, "\"The Claude window could not be read.\"");
}

TEST_F(ClaudeReplyCommand, ExtraArgumentsAreIgnored) {
  open_claude();
  const auto a = f.call("claude_reply_state", nlohmann::json{{"target", "Claude"}});
  EXPECT_EQ(a.kind, Kind::Json);
}

}  // namespace
}  // namespace parlowick::app
