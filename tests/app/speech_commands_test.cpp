// The dictation and speech commands as the page reaches them: through the program's dispatcher on
// the headless shell, with the stand-in engines as real child processes.
#include <gtest/gtest.h>

#include "app/program.hpp"
#include "commands/command.hpp"
#include "dictation/commands.hpp"
#include "dictation/helper_bridge.hpp"
#include "shell/headless.hpp"
#include "speech/commands.hpp"
#include "speech/speech_command.hpp"
#include "support/speech_support.hpp"
#include "util/text.hpp"

namespace parlowick::speech {
namespace {

namespace fs = std::filesystem;
using shell::Answer;

class SpeechCommandsTest : public ::testing::Test {
 protected:
  SpeechCommandsTest() {
    const fs::path res = root.path() / "R" / "resources";
    fs::create_directories(res / "piper");
    fs::copy_file(testing::piper_standin(), res / "piper" / piper_engine_file_name());
    testing::write_text(res / "piper" / std::string(kDefaultVoice), "voice=en-gb\n" + std::string(testing::kAnyAudio));
    fs::copy_file(testing::dictation_standin(), res / dictation::helper_file_name());
    testing::write_text(res / fs::path(dictation::helper_file_name()).replace_extension(".script"),
                        "start: write {\"type\":\"listening\"}\n"
                        "start: write {\"type\":\"speech\",\"text\":\"hello there\",\"isFinal\":true}\n");
    shell::HeadlessOptions o;
    o.resource_dir = root.path() / "R";
    o.app_data_dir = root.path() / "data";
    shell_ = std::make_unique<shell::HeadlessShell>(o);
    PiperOptions p;
    p.temp_dir = root.path();
    piper_ = std::make_unique<PiperRunner>(*processes_, clock_, p);
    auto table = dictation::dictation_commands(dictation_);
    commands::append(table, speech_commands(*piper_, std::nullopt));
    app::Lifecycle lifecycle;
    lifecycle.shutdown_dictation_helper = [this] { dictation_.shutdown(); };
    program_ = std::make_unique<app::Program>(runtime_, std::move(table), std::move(lifecycle));
    shell_->start(program_->hooks());
  }
  ~SpeechCommandsTest() override {
    shell_->exit(0);
    shell_->join();
  }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return shell_->invoke(name, std::move(args)).get();
  }
  std::string received() { return testing::read_text(root.path() / "R" / "resources" / "received.log"); }

  testing::TempFolder root{"speech-commands"};
  std::unique_ptr<shell::HeadlessShell> shell_;  // outlives the reader threads' events
  std::unique_ptr<platform::Processes> processes_ = platform::make_processes();
  platform::SteadyClock clock_;
  dictation::DictationBridge dictation_{*processes_, clock_};
  std::unique_ptr<PiperRunner> piper_;
  app::Runtime runtime_;
  std::unique_ptr<app::Program> program_;
};

TEST_F(SpeechCommandsTest, SynthesisAnswersRawWavBytes) {
  auto a = call("synthesize_piper_speech", {{"text", "Read this aloud."}, {"rate", 1}, {"voice", nullptr}});
  ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.json;
  ASSERT_GT(a.bytes.size(), 44u);
  EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.begin() + 4), "RIFF");

  auto blank = call("synthesize_piper_speech", {{"text", "   "}, {"rate", 1.0}, {"voice", "en_GB-cori-high.onnx"}});
  EXPECT_EQ(blank.kind, Answer::Kind::Rejected);
  EXPECT_EQ(blank.json, "\"There is no text to read aloud.\"");
  EXPECT_FALSE(fs::exists(root.path() / "data" / "voices"));  // the default voice needs no voices folder
}

// A voice copied into the voices folder is offered, and a reading given its name speaks with it.
TEST_F(SpeechCommandsTest, AVoiceCopiedIntoTheVoicesFolderIsListedAndSpeaks) {
  EXPECT_EQ(call("installed_piper_voices").json, R"(["en_GB-cori-high.onnx"])");
  const fs::path voices = root.path() / "data" / "voices";
  const fs::path log = root.path() / "amy.log";
  testing::write_text(voices / "en_US-amy-medium.onnx",
                      "voice=en-us\nlog=" + text::path_text(log) + "\n" + std::string(testing::kAnyAudio));
  testing::write_text(voices / "en_US-amy-medium.onnx.json", "{}");
  testing::write_text(voices / "readme.txt", "not a voice");

  const auto listed = call("installed_piper_voices");
  ASSERT_EQ(listed.kind, Answer::Kind::Json);
  const auto names = nlohmann::json::parse(listed.json);
  EXPECT_EQ(names, nlohmann::json({"en_GB-cori-high.onnx", "en_US-amy-medium.onnx"}));
  for (const auto& name : names) {
    auto a = call("synthesize_piper_speech", {{"text", "Read this aloud."}, {"rate", 1}, {"voice", name}});
    ASSERT_EQ(a.kind, Answer::Kind::Bytes) << name << ": " << a.json;
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.begin() + 4), "RIFF") << name;
  }
  // The copied voice's engine ran, given that very model.
  EXPECT_NE(testing::read_text(log).find(text::path_text(voices / "en_US-amy-medium.onnx")), std::string::npos)
      << testing::read_text(log);
}

TEST_F(SpeechCommandsTest, DictationRoundTripAndShutdownAtExit) {
  EXPECT_EQ(call("stop_native_dictation").json, "null");  // nothing to stop yet
  EXPECT_EQ(call("prepare_native_dictation").json, "null");
  EXPECT_EQ(call("start_native_dictation").json, "null");
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& e : shell_->events()) {
      if (e.target == "*" && e.event == "native-speech" && e.payload == R"({"text":"hello there","isFinal":true})") {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(call("stop_native_dictation").json, "null");
  shell_->exit(0);
  shell_->join();
  EXPECT_EQ(received(), "start\nstop\nexit\n");
}

}  // namespace
}  // namespace parlowick::speech
