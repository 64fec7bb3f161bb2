// The program's commands against peers that misbehave: dictation helpers and speech engines
// written as small shell scripts (silent, chatty, failing while a child of theirs holds the pipe,
// flooding their error output), a large workspace inventory and a flood of calls. Whatever a peer
// does, the window's loop and the other families of commands keep answering.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "app/runtime.hpp"
#include "commands/command.hpp"
#include "dictation/commands.hpp"
#include "dictation/helper_bridge.hpp"
#include "documents/commands.hpp"
#include "documents/project_documents.hpp"
#include "shell/headless.hpp"
#include "speech/commands.hpp"
#include "speech/piper_runner.hpp"
#include "speech/speech_command.hpp"
#include "support/inventory.hpp"
#include "support/speech_support.hpp"

namespace parlowick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Answer;

void write_script(const fs::path& path, const std::string& body) {
  testing::write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

class HostilePeers : public ::testing::Test {
 protected:
  HostilePeers() {
    fs::create_directories(resources() / "piper");
    fs::copy_file(testing::piper_standin(), resources() / "piper" / speech::piper_engine_file_name());
    testing::write_text(resources() / "piper" / std::string(speech::kDefaultVoice), "voice=en-gb\n");
    fs::create_directories(root.path() / "home");
  }
  ~HostilePeers() override { stop(); }

  fs::path resources() const { return root.path() / "R" / "resources"; }
  void helper(const std::string& body) { write_script(resources() / dictation::helper_file_name(), body); }
  void engine(const std::string& body) {
    write_script(resources() / "piper" / speech::piper_engine_file_name(), body);
  }

  void start(speech::PiperOptions piper_options = {}) {
    shell::HeadlessOptions o;
    o.resource_dir = root.path() / "R";
    o.app_data_dir = root.path() / "data";
    shell_ = std::make_unique<shell::HeadlessShell>(o);
    piper_options.temp_dir = root.path();
    piper_ = std::make_unique<speech::PiperRunner>(*processes_, clock_, piper_options);
    auto table = dictation::dictation_commands(dictation_);
    commands::append(table, speech::speech_commands(*piper_, std::nullopt));
    documents::DocumentsOptions d;
    d.user_folder = [home = root.path() / "home"] { return std::optional<fs::path>(home); };
    commands::append(table, documents::documents_commands(d));
    Lifecycle lifecycle;
    lifecycle.shutdown_dictation_helper = [this] { dictation_.shutdown(); };
    program_ = std::make_unique<Program>(runtime_, std::move(table), std::move(lifecycle));
    shell_->start(program_->hooks());
  }
  void stop() {
    if (!shell_ || stopped_) return;
    stopped_ = true;
    shell_->exit(0);
    shell_->join();
  }

  std::future<Answer> invoke(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return shell_->invoke(name, std::move(args));
  }
  static std::optional<Answer> within(std::future<Answer>& f, std::chrono::milliseconds limit) {
    if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return f.get();
  }
  // The window's loop runs a posted function within the limit.
  bool loop_answers(std::chrono::milliseconds limit = 5s) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    shell_->post([ran] { ran->set_value(); });
    return done.wait_for(limit) == std::future_status::ready;
  }
  // A cheap command of another family answers within the limit.
  bool speech_answers(std::chrono::milliseconds limit = 10s) {
    auto f = invoke("synthesize_piper_speech", {{"text", "Still here."}, {"rate", 1}});
    auto a = within(f, limit);
    return a && a->kind == Answer::Kind::Bytes;
  }
  std::size_t level_events() {
    std::size_t n = 0;
    for (const auto& e : shell_->events()) n += e.event == "native-speech-level" ? 1 : 0;
    return n;
  }

  testing::TempFolder root{"hostile"};
  std::unique_ptr<shell::HeadlessShell> shell_;  // outlives the reader threads' events
  std::unique_ptr<platform::Processes> processes_ = platform::make_processes();
  platform::SteadyClock clock_;
  dictation::DictationBridge dictation_{*processes_, clock_};
  std::unique_ptr<speech::PiperRunner> piper_;
  Runtime runtime_;
  std::unique_ptr<Program> program_;
  bool stopped_ = false;
};

// A helper that never answers: prepare waits for it, but not on the window's loop, and nothing of
// another family waits behind it. At exit the wait ends at once.
TEST_F(HostilePeers, ASilentHelperFreezesNothing) {
  helper("sleep 3600\n");
  start();
  auto prepare = invoke("prepare_native_dictation");
  EXPECT_EQ(prepare.wait_for(300ms), std::future_status::timeout);  // it is waiting
  EXPECT_TRUE(loop_answers());
  EXPECT_TRUE(speech_answers());
  auto listed = invoke("list_project_documents");
  ASSERT_TRUE(within(listed, 10s));
  stop();
  auto answer = within(prepare, 10s);  // before: 25 s, the helper's whole limit
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Answer::Kind::Rejected);
}

// A helper that fails while a child of its own keeps its output open: the failure is the answer,
// at once, not after that child ends.
TEST_F(HostilePeers, AFailingHelperWhoseChildHoldsThePipeAnswersAtOnce) {
  helper("echo '{\"type\":\"error\",\"message\":\"No microphone\"}'\nsleep 30\n");
  start();
  auto prepare = invoke("prepare_native_dictation");
  auto answer = within(prepare, 10s);  // before: 30 s, until the child ended
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, "\"No microphone\"");
}

// A helper that writes levels without pause: the page gets only the latest, a few dozen times a
// second, and the other commands do not wait behind the events.
TEST_F(HostilePeers, AChattyHelperIsPacedAndHoldsUpNothing) {
  helper(
      "echo '{\"type\":\"ready\"}'\n"
      "while :; do echo '{\"type\":\"level\",\"level\":7}'; done\n");
  start();
  auto prepare = invoke("prepare_native_dictation");
  auto ready = within(prepare, 10s);
  ASSERT_TRUE(ready);
  ASSERT_EQ(ready->json, "null");
  const auto before = level_events();
  const auto since = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(loop_answers());
  EXPECT_TRUE(speech_answers());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  // About 30 a second; before, tens of thousands.
  EXPECT_LT(static_cast<double>(level_events() - before) / seconds, 100.0);
}

// A helper that repeats its ready line for ever: nothing piles up.
TEST_F(HostilePeers, AHelperRepeatingReadyGrowsNothing) {
  helper("exec yes '{\"type\":\"ready\"}'\n");
  start();
  auto prepare = invoke("prepare_native_dictation");
  ASSERT_TRUE(within(prepare, 10s));
  std::size_t most = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    most = std::max(most, dictation_.queued_signals());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(loop_answers());
  EXPECT_LE(most, dictation::kMaxQueuedSignals + 1);  // before: tens of thousands a second
}

// An engine that fails as a resident engine and floods its error output in a one-shot run: the
// answer keeps only the end of that output.
TEST_F(HostilePeers, AnEngineFloodingItsErrorOutputIsCapped) {
  engine(
      "case \"$*\" in *--json-input*) exit 3;; esac\n"
      "yes EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE | head -c 20000000 >&2\n"
      "echo 'the last words' >&2\n"
      "exit 1\n");
  start();
  auto speech = invoke("synthesize_piper_speech", {{"text", "Read this."}, {"rate", 1}});
  EXPECT_TRUE(loop_answers());
  auto answer = within(speech, 30s);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, Answer::Kind::Rejected);
  const auto text = nlohmann::json::parse(answer->json).get<std::string>();
  EXPECT_TRUE(text.ends_with("the last words")) << text.substr(0, 200);
  EXPECT_LE(text.size(), speech::kMaxKeptErrorBytes + 256);  // before: all 20 MB of it
}

// Ten thousand speech calls at once: they wait for the engine in their own lane; the pool stays
// within its upper number and the dictation commands answer meanwhile.
TEST_F(HostilePeers, AFloodOfSpeechCallsStaysWithinThePool) {
  helper("echo '{\"type\":\"ready\"}'\nwhile read -r line; do :; done\n");
  // An engine that never answers holds every call until its limit; the calls pile up behind it.
  engine("while read -r line; do :; done\n");
  speech::PiperOptions o;
  o.answer_limit = 2s;
  start(o);
  constexpr int kCalls = 10000;
  std::vector<std::future<Answer>> calls;
  calls.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) calls.push_back(invoke("synthesize_piper_speech", {{"text", "x"}, {"rate", 1}}));
  auto prepare = invoke("prepare_native_dictation");
  auto answer = within(prepare, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(loop_answers());
  EXPECT_LE(runtime_.peak_blocking_threads(), kMaxBlockingThreads);
  EXPECT_LE(runtime_.blocking_threads(), kMaxBlockingThreads);
  // The calls still waiting are dropped with their answer when the program ends.
  stop();
  runtime_.shutdown();
  for (auto& c : calls) {
    auto a = within(c, 60s);
    ASSERT_TRUE(a);
  }
}

// A large inventory, within the size limit, is read off the loop.
TEST_F(HostilePeers, ALargeInventoryIsReadOffTheLoop) {
  const fs::path project = *documents::project_folder([&] { return std::optional<fs::path>(root.path() / "home"); });
  testing::write_text(documents::inventory_path(project), testing::large_inventory_json(20000));
  start();
  auto listed = invoke("list_project_documents");
  EXPECT_TRUE(loop_answers());
  auto answer = within(listed, 60s);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, Answer::Kind::Json);
  EXPECT_EQ(nlohmann::json::parse(answer->json).size(), 20000u);
}

}  // namespace
}  // namespace parlowick::app
