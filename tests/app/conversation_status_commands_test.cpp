// The streaming-reply, status, response-state and copy commands through the dispatcher and the
// headless shell, on a fake desktop and element tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/command_fixture.hpp"
#include "companion/commands.hpp"
#include "companion/recording_debug_log.hpp"
#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace parlowick::app {
namespace {

using namespace platform::fake;
using nlohmann::json;
using parlowick::testing::ProgramFixture;
using ::testing::ElementsAre;
using Kind = shell::Answer::Kind;

// Each call's own log, whose lines end up in one record.
class CallLog final : public companion::DebugLog {
 public:
  explicit CallLog(companion::RecordingDebugLog& to) : to_(to) {}
  void append(std::string_view line) override { to_.append(line); }

 private:
  companion::RecordingDebugLog& to_;
};

struct ConversationStatusCommands : ::testing::Test {
  ConversationStatusCommands() {
    desk.set_process_path(50, R"(C:\Program Files\WindowsApps\Claude_1.2.3_x64__abc\app\claude.exe)");
  }
  platform::WindowHandle open_claude() {
    const auto h = desk.add({.pid = 50, .title = "Claude"});
    uia.set_tree(desktop({window("Claude")
                              .hwnd(h)
                              .at({0, 0, 1000, 800})
                              .with({
                                  group("Prompt"),
                                  text("Working on it").at({10, 100, 400, 120}),
                                  text("sidebar").at({600, 50, 900, 70}),
                                  button("Stop response"),
                                  button("Copy").at({10, 130, 30, 150}).invokable([this](FakeNode&) {
                                    uia.set_clipboard(u"The reply.\n");
                                    return platform::AutomationStatus(Unit{});
                                  }),
                              })}));
    return h;
  }

  FakeDesktop desk;
  FakeAutomation uia;
  FakeClock clock;
  typing::TypingSlots slots;
  companion::RecordingDebugLog log;
  std::atomic<int> logs_made{0};
  std::atomic<bool> break_logs{false};
  ProgramFixture f{companion::companion_commands(uia, desk, clock, slots, [this] {
    if (break_logs) throw std::runtime_error("no log");
    ++logs_made;
    return std::make_unique<CallLog>(log);
  })};
};

TEST_F(ConversationStatusCommands, AnswerTheirValuesAndRecords) {
  const auto h = open_claude();
  desk.set_foreground_now(h);
  const json claude{{"target", "claude"}};
  struct Case {
    const char* name;
    Kind kind;
    std::string json;
  };
  const Case cases[] = {
      {"streaming_reply", Kind::Json, R"("Working on it")"},
      {"conversation_is_foreground", Kind::Json, "true"},
      {"conversation_target_status", Kind::Json,
       R"({"found":true,"ready":true,"name":"Claude","label":"Claude \u2014 desktop app",)"
       R"("detail":"Claude is open and its message box is ready."})"},
      {"conversation_response_state", Kind::Json,
       R"({"busy":true,"hasCompletedResponse":true,"completedResponseCount":1})"},
      {"copy_latest_conversation_response", Kind::Json, R"("The reply.\n")"},
  };
  for (const Case& c : cases) {
    const auto a = f.call(c.name, claude);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    EXPECT_EQ(json::parse(a.json), json::parse(c.json)) << c.name;
  }
  EXPECT_EQ(logs_made, 5);
  EXPECT_THAT(log.lines(), ::testing::Contains(R"(copy_response target=Some("claude"))"));
}

TEST_F(ConversationStatusCommands, AbsentOrNullTargetIsNone) {
  open_claude();
  for (const json& args : {json::object(), json{{"target", nullptr}}}) {
    const auto a = f.call("conversation_response_state", args);
    EXPECT_EQ(a.kind, Kind::Json);
    EXPECT_THAT(log.take(), ::testing::IsSupersetOf({"response_state target=None", "resolve_target requested=None"}));
  }
}

TEST_F(ConversationStatusCommands, RejectATargetThatIsNoText) {
  for (const char* name : {"streaming_reply", "conversation_is_foreground", "conversation_target_status",
                           "conversation_response_state", "copy_latest_conversation_response"}) {
    const auto a = f.call(name, json{{"target", 7}});
    EXPECT_EQ(a.kind, Kind::Rejected) << name;
    EXPECT_EQ(a.json, json("invalid args `target` for command `" + std::string(name) +
                           "`: invalid type: integer `7`, expected a string")
                          .dump())
        << name;
  }
  EXPECT_EQ(logs_made, 0);
  EXPECT_EQ(uia.starts(), 0);
}

TEST_F(ConversationStatusCommands, WithoutAClientStatusResolvesAndTheRestReject) {
  open_claude();
  uia.fail_start();
  for (const char* name : {"streaming_reply", "conversation_is_foreground", "conversation_response_state",
                           "copy_latest_conversation_response"}) {
    const auto a = f.call(name);
    EXPECT_EQ(a.kind, Kind::Rejected) << name;
    EXPECT_EQ(a.json, testing::quoted(testing::kStartFailure)) << name;
  }
  const auto a = f.call("conversation_target_status");
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, R"({"found":false,"ready":false,"name":"","label":"Claude, ChatGPT, Codex, or Antigravity IDE",)"
                    R"("detail":")" + testing::kStartFailure + R"("})");
}

TEST_F(ConversationStatusCommands, WorkThatDiesGetsTheDiedAnswers) {
  break_logs = true;
  for (const char* name : {"streaming_reply", "conversation_is_foreground", "conversation_response_state",
                           "copy_latest_conversation_response"}) {
    const auto a = f.call(name);
    EXPECT_EQ(a.kind, Kind::Rejected) << name;
    EXPECT_EQ(a.json, json(companion::kAccessibilityDied).dump()) << name;
  }
  const auto a = f.call("conversation_target_status");
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, R"({"found":false,"ready":false,"name":"","label":"Claude, ChatGPT, or Codex",)"
                    R"("detail":")" + testing::kAccessibilityDied + R"("})");
}

}  // namespace
}  // namespace parlowick::app
