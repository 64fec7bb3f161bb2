#include "dictation/helper/helper_core.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/helper_message.hpp"

namespace parlowick::dictation::helper {
namespace {

class FakeRecognizer final : public Recognizer {
 public:
  std::optional<std::string> refuse;  // the next start fails with this
  std::vector<std::string> calls;

  std::optional<std::string> start() override {
    calls.push_back("start");
    return refuse;
  }
  void stop() override { calls.push_back("stop"); }
  void abandon() override { calls.push_back("abandon"); }
};

constexpr auto kReady = R"({"type":"ready"})";
constexpr auto kListening = R"({"type":"listening"})";
constexpr auto kStopped = R"({"type":"stopped"})";

// One step of a case: a command line, "eof", or a recogniser event ("hyp <text>", "rec <text>",
// "level <n>", "stopped", "fail").
struct Case {
  std::string name;
  std::optional<std::string> refuse;
  std::vector<std::string> steps;
  std::vector<std::string> lines;  // after "ready"
  std::vector<std::string> calls;
  State state;
  bool ends = false;  // the last step ends the helper
};

const std::string kBusy = "The microphone is in use by another program.";
const std::string kLost = "The microphone stopped delivering sound.";
const std::string kStoppedByItself = "The recogniser stopped by itself.";
constexpr auto kBusyLine = R"({"type":"error","message":"The microphone is in use by another program."})";
constexpr auto kLostLine = R"({"type":"error","message":"The microphone stopped delivering sound."})";

TEST(HelperCore, EventSequences) {
  const std::vector<Case> cases = {
      {"start, words, stop",
       {},
       {"start", "hyp hello", "hyp hello wor", "rec Hello world.", "stop", "stopped"},
       {kListening, R"({"type":"speech","text":"hello","isFinal":false})",
        R"({"type":"speech","text":"hello wor","isFinal":false})",
        R"({"type":"speech","text":"Hello world.","isFinal":true})", kStopped},
       {"start", "stop"},
       State::Idle},
      {"stop while idle answers at once", {}, {"stop"}, {kStopped}, {}, State::Idle},
      {"start while listening answers again",
       {},
       {"start", "start"},
       {kListening, kListening},
       {"start"},
       State::Listening},
      {"words after the stop count, guesses do not",
       {},
       {"start", "stop", "hyp late", "rec Late.", "level 40", "stopped"},
       {kListening, R"({"type":"speech","text":"Late.","isFinal":true})", kStopped},
       {"start", "stop"},
       State::Idle},
      {"start while stopping starts once stopped",
       {},
       {"start", "stop", "start", "stopped"},
       {kListening, kStopped, kListening},
       {"start", "stop", "start"},
       State::Listening},
      {"stop while stopping takes back that start",
       {},
       {"start", "stop", "start", "stop", "stopped"},
       {kListening, kStopped},
       {"start", "stop"},
       State::Idle},
      {"blank speech is left out", {}, {"start", "hyp  ", "rec \t", "rec "}, {kListening}, {"start"}, State::Listening},
      {"levels: clamped, repeats left out, none while idle",
       {},
       {"level 5", "start", "level 0", "level 0", "level 45", "level 45", "level 250"},
       {kListening, R"({"type":"level","level":0})", R"({"type":"level","level":45})",
        R"({"type":"level","level":100})"},
       {"start"},
       State::Listening},
      {"a refused start stays idle and may try again",
       kBusy,
       {"start", "stop", "start"},
       {kBusyLine, kStopped, kBusyLine},
       {"start", "start"},
       State::Idle},
      {"failure while listening",
       {},
       {"start", "fail", "hyp lost", "stop"},
       {kListening, kLostLine, kStopped},
       {"start", "abandon"},
       State::Idle},
      {"failure while stopping answers the stop",
       {},
       {"start", "stop", "fail", "stopped"},
       {kListening, kLostLine},
       {"start", "stop", "abandon"},
       State::Idle},
      {"failure while idle is not told", {}, {"fail", "stopped"}, {}, {}, State::Idle},
      {"stopping by itself is an error",
       {},
       {"start", "stopped"},
       {kListening, R"({"type":"error","message":"The recogniser stopped by itself."})"},
       {"start", "abandon"},
       State::Idle},
      {"other lines are ignored", {}, {"", "START", "start now", "stop "}, {}, {}, State::Idle},
      {"exit while idle", {}, {"exit"}, {}, {}, State::Idle, true},
      {"exit while listening releases the microphone",
       {},
       {"start", "exit"},
       {kListening},
       {"start", "abandon"},
       State::Idle,
       true},
      {"exit while stopping",
       {},
       {"start", "stop", "exit"},
       {kListening},
       {"start", "stop", "abandon"},
       State::Idle,
       true},
      {"end of input while listening", {}, {"start", "eof"}, {kListening}, {"start", "abandon"}, State::Idle, true},
      {"end of input while idle", {}, {"eof"}, {}, {}, State::Idle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRecognizer recognizer;
    recognizer.refuse = c.refuse;
    std::vector<std::string> lines;
    HelperCore core(
        recognizer, [&](std::string line) { lines.push_back(std::move(line)); }, kStoppedByItself);
    core.launch();
    bool going = true;
    for (const auto& step : c.steps) {
      ASSERT_TRUE(going) << "a step after the end: " << step;
      const auto space = step.find(' ');
      const std::string verb = step.substr(0, space);
      const std::string arg = space == std::string::npos ? "" : step.substr(space + 1);
      if (verb == "hyp") {
        core.hypothesis(arg);
      } else if (verb == "rec") {
        core.recognition(arg);
      } else if (verb == "level") {
        core.level(static_cast<std::uint32_t>(std::stoul(arg)));
      } else if (step == "stopped") {
        core.stopped();
      } else if (step == "fail") {
        core.failed(kLost);
      } else if (step == "eof") {
        core.end_of_input();
        going = false;
      } else {
        going = core.command(step);
      }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kReady);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
    EXPECT_EQ(recognizer.calls, c.calls);
    EXPECT_EQ(core.state(), c.state);
    EXPECT_EQ(!going, c.ends);
    // Every line is one the program's reader takes.
    for (const auto& line : lines) EXPECT_TRUE(decode_helper_message(line).has_value()) << line;
  }
}

TEST(HelperCore, LinesReachThePageAsEvents) {
  FakeRecognizer recognizer;
  std::vector<std::string> lines;
  HelperCore core(
      recognizer, [&](std::string line) { lines.push_back(std::move(line)); }, kStoppedByItself);
  core.command("start");
  core.hypothesis("caf\xC3\xA9 \"quoted\"");
  core.recognition("Bad \xFF byte.");
  core.level(12);
  core.failed(kBusy);
  std::vector<std::pair<std::string, std::string>> events;
  for (const auto& line : lines) {
    auto effect = effect_of(*decode_helper_message(line));
    if (!effect.event.empty()) events.emplace_back(effect.event, effect.payload);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"native-speech", R"({"text":"café \"quoted\"","isFinal":false})"},
      {"native-speech", R"({"text":"Bad � byte.","isFinal":true})"},
      {"native-speech-level", "12"},
      {"native-speech-error", R"("The microphone is in use by another program.")"},
  };
  EXPECT_EQ(events, expected);
}

TEST(HelperCore, InputLines) {
  LineAssembler in;
  EXPECT_EQ(in.feed("sta"), std::vector<std::string>{});
  EXPECT_EQ(in.feed("rt\r\nstop\n\nex"), (std::vector<std::string>{"start", "stop", ""}));
  EXPECT_EQ(in.feed("it\n"), std::vector<std::string>{"exit"});
  // An overlong line is dropped whole, and the next one read.
  EXPECT_EQ(in.feed(std::string(LineAssembler::kMaxLine + 10, 'x') + "\nstop\n"), std::vector<std::string>{"stop"});
}

}  // namespace
}  // namespace parlowick::dictation::helper
