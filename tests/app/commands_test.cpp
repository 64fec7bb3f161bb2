#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/command_fixture.hpp"
#include "support/wait.hpp"
#include "util/latch.hpp"

namespace parlowick::app {
namespace {

using nlohmann::json;
using parlowick::testing::only;
using parlowick::testing::ProgramFixture;
using parlowick::testing::Recorder;
using parlowick::testing::recording_commands;
using Kind = shell::Answer::Kind;

struct DispatchCase {
  std::string name;
  std::optional<json> args;  // empty: the call carries a bytes payload
  Kind kind;
  std::string answer;             // JSON answer or rejection value
  std::vector<std::string> work;  // what the work was called with; empty: no work ran
};

class DispatchTable : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTable, AnswersAndRunsWorkExactlyAsListed) {
  const auto& c = GetParam();
  Recorder recorder;
  ProgramFixture f(recording_commands(recorder));
  const auto answer = f.call(c.name, c.args);
  EXPECT_EQ(answer.kind, c.kind);
  if (answer.kind == Kind::Bytes) {
    EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), c.answer);
  } else {
    EXPECT_EQ(answer.json, c.answer);
  }
  EXPECT_EQ(recorder.entries(), c.work);
}

// The same commands with work that throws once it runs on the blocking pool.
std::vector<commands::Command> dying(std::vector<commands::Command> table) {
  for (auto& c : table) {
    if (c.mode != RunMode::Pooled) continue;
    const bool odd_throw = c.name == "conversation_response_state";  // not a std::exception
    auto read = c.start;
    c.start = [read, odd_throw](const shell::CallPtr& call) -> commands::Blocking {
      if (!read(call)) return {};
      return [odd_throw] {
        if (odd_throw) throw 42;
        throw std::runtime_error("boom");
      };
    };
  }
  return table;
}

const std::string kTypeMissingEnter =
    "\"invalid args `pressEnter` for command `type_into_typing_target`: "
    "command type_into_typing_target missing required key pressEnter\"";

INSTANTIATE_TEST_SUITE_P(
    Commands, DispatchTable,
    ::testing::Values(
        // Names match whole and exact.
        DispatchCase{"update_check",
                     json{{"manual", true}},
                     Kind::Json,
                     R"({"kind":"uptodate","current":"1.2.2","version":"1.2.2","notes":""})",
                     {"update_check true"}},
        DispatchCase{"Update_check", json{{"manual", true}}, Kind::Rejected, "\"Command Update_check not found\"", {}},
        DispatchCase{
            "update_check ", json{{"manual", true}}, Kind::Rejected, "\"Command update_check  not found\"", {}},
        DispatchCase{"update-check", json{{"manual", true}}, Kind::Rejected, "\"Command update-check not found\"", {}},
        DispatchCase{"installed_piper_voices",
                     json::object(),
                     Kind::Json,
                     R"(["en_GB-cori-high.onnx","my voice.onnx"])",
                     {"installed_piper_voices"}},
        // Required arguments, in table order, before any work.
        DispatchCase{"type_into_typing_target", json{{"text", "hi"}}, Kind::Rejected, kTypeMissingEnter, {}},
        DispatchCase{"type_into_typing_target",
                     json{{"text", "hi"}, {"pressEnter", true}},
                     Kind::Json,
                     "null",
                     {"type_into_typing_target hi enter"}},
        DispatchCase{"send_conversation_message",
                     json::object(),
                     Kind::Rejected,
                     "\"invalid args `draft` for command `send_conversation_message`: "
                     "command send_conversation_message missing required key draft\"",
                     {}},
        DispatchCase{"send_conversation_message",
                     json{{"draft", "d"}, {"target", nullptr}},
                     Kind::Json,
                     "null",
                     {"send_conversation_message d <none>"}},
        DispatchCase{"send_conversation_message",
                     json{{"draft", "d"}, {"target", "codex"}},
                     Kind::Json,
                     "null",
                     {"send_conversation_message d codex"}},
        // Numbers: an integer is taken as a float; a string of digits is not a number.
        DispatchCase{"synthesize_piper_speech",
                     json{{"text", "a"}, {"rate", 1}},
                     Kind::Bytes,
                     std::string("RIFF\0\xff", 6),
                     {"synthesize_piper_speech a 1.000000 <none>"}},
        DispatchCase{"synthesize_piper_speech",
                     json{{"text", "a"}, {"rate", 1.5}, {"voice", "en_US-amy"}},
                     Kind::Bytes,
                     std::string("RIFF\0\xff", 6),
                     {"synthesize_piper_speech a 1.500000 en_US-amy"}},
        DispatchCase{"synthesize_piper_speech",
                     json{{"text", "a"}, {"rate", "1"}},
                     Kind::Rejected,
                     "\"invalid args `rate` for command `synthesize_piper_speech`: invalid type: string \\\"1\\\", "
                     "expected f64\"",
                     {}},
        // Checks made before the blocking pool reject there.
        DispatchCase{"synthesize_piper_speech",
                     json{{"text", ""}, {"rate", 1}},
                     Kind::Rejected,
                     "\"There is no text to read.\"",
                     {"synthesize_piper_speech  1.000000 <none>"}},
        DispatchCase{"set_keep_on_top",
                     json{{"enabled", nullptr}},
                     Kind::Rejected,
                     "\"invalid args `enabled` for command `set_keep_on_top`: invalid type: null, expected a "
                     "boolean\"",
                     {}},
        // Extra keys, "app" included, are ignored.
        DispatchCase{"set_keep_on_top",
                     json{{"enabled", false}, {"app", "x"}, {"extra", 1}},
                     Kind::Json,
                     "null",
                     {"set_keep_on_top false"}},
        DispatchCase{"update_skip", json{{"version", "1.3.0"}, {"app", 42}}, Kind::Json, "null", {"update_skip 1.3.0"}},
        DispatchCase{"update_later", json::object(), Kind::Json, "null", {"update_later"}},
        DispatchCase{"update_pending", json::object(), Kind::Json, "null", {"update_pending"}},
        DispatchCase{"stop_native_dictation", json::object(), Kind::Json, "null", {"stop_native_dictation"}},
        DispatchCase{"start_native_dictation",
                     json::object(),
                     Kind::Rejected,
                     "\"The offline Windows speech engine did not start.\"",
                     {"start_native_dictation"}},
        DispatchCase{"capture_typing_target",
                     json::object(),
                     Kind::Json,
                     R"({"title":"Notes","isClaude":false})",
                     {"capture_typing_target"}},
        DispatchCase{"conversation_target_status",
                     json{{"target", 5}},
                     Kind::Rejected,
                     "\"invalid args `target` for command `conversation_target_status`: invalid type: integer `5`, "
                     "expected a string\"",
                     {}},
        DispatchCase{
            "conversation_is_foreground", json::object(), Kind::Json, "true", {"conversation_is_foreground <none>"}},
        DispatchCase{"copy_latest_conversation_response",
                     json{{"target", "claude"}},
                     Kind::Rejected,
                     "\"No completed Claude response is available yet.\"",
                     {"copy_latest_conversation_response claude"}},
        DispatchCase{"streaming_reply", json::object(), Kind::Json, "\"partial\"", {"streaming_reply <none>"}},
        DispatchCase{"list_project_documents", json::object(), Kind::Json, "[]", {"list_project_documents"}},
        // A bytes payload fails every argument read by key.
        DispatchCase{"read_project_document",
                     std::nullopt,
                     Kind::Rejected,
                     "\"invalid args `localRelativePath` for command `read_project_document`: command "
                     "read_project_document expected a value for key localRelativePath but the IPC call used a "
                     "bytes payload\"",
                     {}},
        // A command without arguments does not care about the payload's form.
        DispatchCase{"keep_on_top_state",
                     std::nullopt,
                     Kind::Json,
                     R"({"enabled":true,"topmost":true,"covered":false,"reasserts":2})",
                     {"keep_on_top_state"}}));

TEST(CommandTable, HasTheTwentyNineCommandsWithTheirRunModes) {
  Recorder recorder;
  const auto table = recording_commands(recorder);
  std::map<RunMode, std::set<std::string>> names;
  for (const auto& c : table) names[c.mode].insert(c.name);
  EXPECT_EQ(names[RunMode::Inline],
            (std::set<std::string>{"capture_typing_target", "set_keep_on_top", "keep_on_top_state", "update_pending",
                                   "update_install_note", "update_later", "update_skip"}));
  // What waits on the dictation helper or the disk never runs on the window's loop.
  EXPECT_EQ(names[RunMode::Ordered],
            (std::set<std::string>{"prepare_native_dictation", "start_native_dictation", "stop_native_dictation",
                                   "list_project_documents", "read_project_document"}));
  EXPECT_EQ(names[RunMode::Task], (std::set<std::string>{"update_check", "update_show_prompt", "update_install"}));
  EXPECT_EQ(names[RunMode::Pooled].size(), 14u);
  EXPECT_EQ(table.size(), 29u);
}

TEST(CommandTable, CommandsLeftOutOfTheTableAreNotFound) {
  Recorder recorder;
  ProgramFixture f(only(recording_commands(recorder), "read_project_document"));
  EXPECT_EQ(f.call("type_into_typing_target", json{{"text", "x"}, {"pressEnter", false}}).json,
            "\"Command type_into_typing_target not found\"");
  EXPECT_EQ(f.call("read_project_document", json{{"localRelativePath", "a.md"}}).json, "\"text\"");
}

// Every pooled command whose blocking work dies answers its family's fixed sentence.
TEST(PooledCommands, DeadWorkAnswersTheFixedSentence) {
  struct Case {
    std::string name;
    json args;
    std::string_view sentence;
  };
  const std::vector<Case> cases = {
      {"claude_reply_state", json::object(), companion::kAccessibilityDied},
      {"streaming_reply", json::object(), companion::kAccessibilityDied},
      {"insert_conversation_draft", json{{"draft", "d"}}, companion::kAccessibilityDied},
      {"clear_conversation_draft", json::object(), companion::kAccessibilityDied},
      {"send_conversation_message", json{{"draft", "d"}}, companion::kAccessibilityDied},
      {"conversation_is_foreground", json::object(), companion::kAccessibilityDied},
      {"conversation_response_state", json::object(), companion::kAccessibilityDied},
      {"copy_latest_conversation_response", json::object(), companion::kAccessibilityDied},
      {"send_copy_hotkey", json::object(), typing::kCopyHotkeyDied},
      {"return_to_typing_target", json::object(), typing::kReturnDied},
      {"type_into_typing_target", json{{"text", "t"}, {"pressEnter", false}}, typing::kTypingDied},
      {"synthesize_piper_speech", json{{"text", "t"}, {"rate", 1}}, speech::kSpeechDied},
      {"installed_piper_voices", json::object(), speech::kVoicesDied},
  };
  Recorder recorder;
  ProgramFixture f(dying(recording_commands(recorder)));
  for (const auto& c : cases) {
    const auto answer = f.call(c.name, c.args);
    EXPECT_EQ(answer.kind, Kind::Rejected) << c.name;
    EXPECT_EQ(answer.json, json::string_t("\"") + std::string(c.sentence) + "\"") << c.name;
  }
  // A later call starts a job of its own as usual.
  EXPECT_EQ(f.call("send_copy_hotkey").json, testing::quoted(testing::kCopyHotkeyDied));
}

TEST(PooledCommands, TargetStatusResolvesWhenItsWorkDies) {
  Recorder recorder;
  ProgramFixture f(dying(only(recording_commands(recorder), "conversation_target_status")));
  const auto answer = f.call("conversation_target_status", json{{"target", "claude"}});
  EXPECT_EQ(answer.kind, Kind::Json);
  EXPECT_EQ(answer.json, R"({"found":false,"ready":false,"name":"","label":"Claude, ChatGPT, or Codex",)"
                         R"("detail":")" + testing::kAccessibilityDied + R"("})");
}

TEST(PooledCommands, WorkDroppedBeforeItRunsCountsAsDied) {
  Recorder recorder;
  ProgramFixture f(recording_commands(recorder));
  f.runtime.shutdown();
  EXPECT_EQ(f.call("type_into_typing_target", json{{"text", "t"}, {"pressEnter", true}}).json,
            testing::quoted(testing::kTypingDied));
  EXPECT_EQ(f.call("conversation_target_status", json::object()).json,
            R"({"found":false,"ready":false,"name":"","label":"Claude, ChatGPT, or Codex",)"
            R"("detail":")" + testing::kAccessibilityDied + R"("})");
  EXPECT_TRUE(recorder.entries().empty());
}

TEST(PooledCommands, BlockedJobsHoldUpNeitherInlineCommandsNorOtherJobs) {
  Recorder recorder;
  auto table = recording_commands(recorder);
  Latch release(1);
  Latch both_running(2);
  for (auto& c : table) {
    if (c.name != "claude_reply_state") continue;
    c = commands::pooled("claude_reply_state", {}, companion::accessibility_died(),
                         [&]() -> Result<companion::ClaudeReplyState> {
                           both_running.count_down();
                           release.wait();
                           return companion::ClaudeReplyState{};
                         });
  }
  ProgramFixture f(std::move(table));
  auto first = f.shell.invoke("claude_reply_state", json::object());
  auto second = f.shell.invoke("claude_reply_state", json::object());
  // Both blocking jobs run at once: neither waits for the other.
  both_running.wait();
  // Inline commands and other pooled commands still answer while both are blocked.
  EXPECT_EQ(f.call("keep_on_top_state").kind, Kind::Json);
  EXPECT_EQ(f.call("return_to_typing_target").json, "null");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(parlowick::testing::await(std::move(first)).kind, Kind::Json);
  EXPECT_EQ(parlowick::testing::await(std::move(second)).kind, Kind::Json);
}

// Replaces the work of `name` in `table` with `work`, keeping its name, mode, arguments and lane.
void replace_work(std::vector<commands::Command>& table, std::string_view name, std::function<void()> work) {
  for (auto& c : table) {
    if (c.name != name) continue;
    c.start = [work, pooled = c.mode == RunMode::Pooled](const shell::CallPtr& call) -> commands::Blocking {
      if (pooled) {
        return [work, call] {
          work();
          call->resolve_json("null");
        };
      }
      work();
      call->resolve_json("null");
      return {};
    };
  }
}

// A dictation command that waits (a silent helper) holds neither the loop nor other families;
// the dictation commands behind it wait their turn and answer in the order they came.
TEST(OrderedCommands, AWaitingCommandHoldsUpOnlyTheCommandsOfItsOwnFamily) {
  Recorder recorder;
  auto table = recording_commands(recorder);
  std::promise<void> waiting;
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  replace_work(table, "prepare_native_dictation", [&] {
    waiting.set_value();
    (void)release.wait_for(std::chrono::seconds(20));  // bounded, so a failing test still ends
    recorder.add("prepare done");
  });
  ProgramFixture f(std::move(table));
  auto prepare = f.shell.invoke("prepare_native_dictation", json::object());
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto start = f.shell.invoke("start_native_dictation", json::object());
  auto stop = f.shell.invoke("stop_native_dictation", json::object());
  EXPECT_EQ(f.call("keep_on_top_state").kind, Kind::Json);
  EXPECT_EQ(f.call("list_project_documents").json, "[]");
  EXPECT_EQ(f.call("type_into_typing_target", json{{"text", "t"}, {"pressEnter", false}}).json, "null");
  EXPECT_EQ(start.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release_promise.set_value();
  EXPECT_EQ(parlowick::testing::await(std::move(prepare)).json, "null");
  EXPECT_EQ(parlowick::testing::await(std::move(start)).json, "\"The offline Windows speech engine did not start.\"");
  EXPECT_EQ(parlowick::testing::await(std::move(stop)).json, "null");
  const auto entries = recorder.entries();
  const auto at = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
  EXPECT_LT(at("prepare done"), at("start_native_dictation"));
  EXPECT_LT(at("start_native_dictation"), at("stop_native_dictation"));
}

// Ten thousand speech calls waiting for a busy engine neither grow the pool past its upper number
// nor delay typing or the chat-app commands.
TEST(PooledCommands, AFloodOfSpeechCallsDelaysNoOtherFamily) {
  Recorder recorder;
  auto table = recording_commands(recorder);
  Latch engine_busy(1);
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  replace_work(table, "synthesize_piper_speech", [&] {
    engine_busy.count_down();
    (void)release.wait_for(std::chrono::seconds(20));  // bounded, so a failing test still ends
  });
  ProgramFixture f(std::move(table));
  constexpr int kCalls = 10000;
  std::vector<std::future<shell::Answer>> speech;
  speech.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    speech.push_back(f.shell.invoke("synthesize_piper_speech", json{{"text", "t"}, {"rate", 1}}));
  }
  if (!parlowick::testing::wait_until([&] { return engine_busy.try_wait(); }, std::chrono::seconds(20))) {
    release_promise.set_value();
    FAIL() << "no speech call reached the engine";
  }
  EXPECT_EQ(f.call("type_into_typing_target", json{{"text", "t"}, {"pressEnter", false}}).json, "null");
  EXPECT_EQ(f.call("claude_reply_state").kind, Kind::Json);
  EXPECT_EQ(f.call("keep_on_top_state").kind, Kind::Json);
  EXPECT_LE(f.runtime.blocking_threads(), kMaxBlockingThreads);
  release_promise.set_value();
  int answered = 0;
  for (auto& s : speech) answered += parlowick::testing::await(std::move(s)).json == "null" ? 1 : 0;
  EXPECT_EQ(answered, kCalls);
  EXPECT_LE(f.runtime.peak_blocking_threads(), kMaxBlockingThreads);
}

// Inline work runs on the loop; a task on a worker; a pooled command is read and run on one pool
// thread, with no stop on a worker between.
TEST(RunModes, EachModeRunsWhereItSaysInOneHop) {
  std::mutex mutex;
  std::map<std::string, std::thread::id> where;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    where[what] = std::this_thread::get_id();
  };
  auto command = [&](std::string name, RunMode mode) {
    commands::Command c{name, mode, {}, commands::DiedAnswer(commands::kCommandFailed), commands::Lane::General, {}};
    c.start = [note, name, mode](const shell::CallPtr& call) -> commands::Blocking {
      note(name + " read");
      if (mode != RunMode::Pooled) {
        call->resolve_json("null");
        return {};
      }
      return [note, name, call] {
        note(name + " ran");
        call->resolve_json("null");
      };
    };
    return c;
  };
  std::vector<commands::Command> table;
  table.push_back(command("inline", RunMode::Inline));
  table.push_back(command("task", RunMode::Task));
  table.push_back(command("pooled", RunMode::Pooled));
  table.push_back(command("ordered", RunMode::Ordered));
  ProgramFixture f(std::move(table));
  std::thread::id loop;
  f.shell.run_on_loop([&] { loop = std::this_thread::get_id(); });
  for (const char* name : {"inline", "task", "pooled", "ordered"}) EXPECT_EQ(f.call(name).json, "null") << name;
  f.runtime.shutdown();
  std::lock_guard lock(mutex);
  EXPECT_EQ(where["inline read"], loop);
  EXPECT_NE(where["task read"], loop);
  EXPECT_NE(where["pooled read"], loop);
  EXPECT_EQ(where["pooled ran"], where["pooled read"]);
  EXPECT_NE(where["ordered read"], loop);
  EXPECT_EQ(where.size(), 5u);
}

// A task still at work when its window closes answers the page once, when it finishes.
TEST(TaskCommands, AnswerAfterTheWindowClosedReachesThePageOnce) {
  std::promise<void> started;
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  ProgramFixture f({commands::task("update_check", {}, [&] {
    started.set_value();
    (void)release.wait_for(std::chrono::seconds(10));  // bounded, so a failing test still ends
    return true;
  })});
  std::mutex mutex;
  std::vector<std::string> envelopes;
  std::promise<void> answered;
  f.shell.post_message("main", json{{"t", f.shell.page_secret("main")}, {"n", "update_check"}}.dump(),
                       [&](std::string envelope) {
                         std::lock_guard lock(mutex);
                         envelopes.push_back(std::move(envelope));
                         if (envelopes.size() == 1) answered.set_value();
                       });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  f.shell.destroy_window("main");
  EXPECT_EQ(f.shell.window("main"), nullptr);
  release_promise.set_value();
  EXPECT_EQ(answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Every job done and what it held let go: nothing more can answer.
  f.runtime.shutdown();
  std::lock_guard lock(mutex);
  EXPECT_EQ(envelopes, std::vector<std::string>{"jtrue"});
}

TEST(InlineCommands, ThrowingWorkStillAnswers) {
  ProgramFixture f(
      {commands::inline_command("list_project_documents", {}, []() -> Result<std::vector<documents::ProjectDocument>> {
        throw std::runtime_error("x");
      })});
  EXPECT_EQ(f.call("list_project_documents").json, "\"That operation could not be completed.\"");
}

}  // namespace
}  // namespace parlowick::app
