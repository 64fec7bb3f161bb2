// The draft and send commands through the dispatcher and the headless shell, on a fake desktop,
// element tree and clock, with the debug-log file caught in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/command_fixture.hpp"
#include "companion/commands.hpp"
#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace parlowick::app {
namespace {

using namespace platform::fake;
using parlowick::testing::ProgramFixture;
using ::testing::ElementsAre;
using Kind = shell::Answer::Kind;
using nlohmann::json;

constexpr const char* kChatGptExe = R"(C:\Program Files\WindowsApps\OpenAI.ChatGPT_1.0_x64\app\ChatGPT.exe)";

struct DraftCommands : ::testing::Test {
  DraftCommands() {
    desk.set_process_path(60, kChatGptExe);
    const auto h = desk.add({.pid = 60, .title = "ChatGPT"});
    uia.set_tree(desktop({window("ChatGPT").hwnd(h).with({
        button("Switch mode, current mode: ChatGPT"),
        edit("Message ChatGPT").cls("ProseMirror").id("box").with_value("old"),
        button("Send").id("send").invokable(),
    })}));
  }
  // The lines written to the debug-log file, each with its line feed.
  std::vector<std::string> written() {
    std::lock_guard lock(m);
    return lines;
  }

  FakeDesktop desk;
  FakeAutomation uia;
  FakeClock clock;
  typing::TypingSlots slots;
  std::mutex m;
  std::vector<std::string> lines;
  std::filesystem::path file;
  ProgramFixture f{companion::companion_commands(uia, desk, clock, slots, [this] {
    return std::make_unique<companion::FileDebugLog>([] { return std::filesystem::path("/logs"); },
                                                     [this](const std::filesystem::path& path, std::string_view bytes) {
                                                       std::lock_guard lock(m);
                                                       file = path;
                                                       lines.emplace_back(bytes);
                                                       return true;
                                                     });
  })};
};

TEST_F(DraftCommands, InsertPlacesTheDraftAndLogsToTheFile) {
  const auto a = f.call("insert_conversation_draft", json{{"draft", " hello "}, {"target", "chatgpt"}});
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(uia.node("box").value, "hello");
  EXPECT_THAT(written(), ElementsAre("insert_draft start len=7\n", "resolve_target requested=Some(\"chatgpt\")\n",
                                     "composer target=\"ChatGPT\"\n", "insert_draft confirmed in place\n"));
  std::lock_guard lock(m);
  EXPECT_EQ(file, std::filesystem::path("/logs") / "brindlefox-companion-debug.log");
}

TEST_F(DraftCommands, ClearEmptiesTheBoxOfTheAutomaticChoice) {
  const auto a = f.call("clear_conversation_draft");
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(uia.node("box").value, "");
  EXPECT_EQ(written().front(), "resolve_target requested=None\n");
}

TEST_F(DraftCommands, SendInvokesTheSendButton) {
  const auto a = f.call("send_conversation_message", json{{"draft", "hi"}, {"target", nullptr}});
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(uia.node("send").invoke_count, 1);
  EXPECT_EQ(written().front(), "send_message start\n");
}

TEST_F(DraftCommands, RejectsWithTheBodysSentences) {
  auto a = f.call("send_conversation_message", json{{"draft", " \n"}});
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_EQ(a.json, "\"Say or type something first.\"");
  a = f.call("insert_conversation_draft", json{{"draft", "\t"}});
  EXPECT_EQ(a.json, "\"Say or type something first.\"");
  a = f.call("clear_conversation_draft", json{{"target", "claude"}});
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_EQ(a.json, "\"The Claude desktop window is not open.\"");
  uia.fail_start();
  for (const char* name : {"insert_conversation_draft", "clear_conversation_draft", "send_conversation_message"}) {
    a = f.call(name, json{{"draft", "hi"}});
    EXPECT_EQ(a.kind, Kind::Rejected) << name;
    EXPECT_EQ(a.json, testing::quoted(testing::kStartFailure)) << name;
  }
}

TEST_F(DraftCommands, ArgumentChecks) {
  struct Case {
    const char* name;
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {"insert_conversation_draft", json::object(),
       "invalid args `draft` for command `insert_conversation_draft`: command insert_conversation_draft missing "
       "required key draft"},
      {"send_conversation_message", json{{"draft", 3}},
       "invalid args `draft` for command `send_conversation_message`: invalid type: integer `3`, expected a string"},
      {"send_conversation_message", json{{"draft", "hi"}, {"target", true}},
       "invalid args `target` for command `send_conversation_message`: invalid type: boolean `true`, expected a "
       "string"},
      {"clear_conversation_draft", json{{"target", json::array()}},
       "invalid args `target` for command `clear_conversation_draft`: invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    const auto a = f.call(c.name, c.args);
    EXPECT_EQ(a.kind, Kind::Rejected) << c.name;
    EXPECT_EQ(a.json, json(c.answer).dump()) << c.name;
  }
  EXPECT_EQ(uia.starts(), 0);
  EXPECT_TRUE(written().empty());
}

TEST_F(DraftCommands, WorkThatDiesAnswersThatAccessibilityStopped) {
  uia.node("box").on_set_value = [](FakeNode&, std::string_view) -> platform::AutomationStatus {
    throw std::runtime_error("boom");
  };
  for (const char* name : {"insert_conversation_draft", "send_conversation_message"}) {
    const auto a = f.call(name, json{{"draft", "hi"}});
    EXPECT_EQ(a.kind, Kind::Rejected) << name;
    EXPECT_EQ(a.json, testing::quoted(testing::kAccessibilityDied)) << name;
  }
}

}  // namespace
}  // namespace parlowick::app
