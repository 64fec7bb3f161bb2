// The Linux dictation helper (parlowick-dictation) as a child process on a private sound server's
// microphone: phrases spoken by espeak-ng are played into it and come back as speech lines. A small
// grammar (a development build's test option) makes the recogniser's answer exact.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/helper_bridge.hpp"
#include "support/line_process.hpp"
#include "support/speech_support.hpp"
#include "support/virtual_microphone.hpp"

namespace parlowick::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Environment;
using testing::LineProcess;
using testing::SoundServer;
using Lines = std::vector<LineProcess::Line>;

const std::vector<std::string> kPhrases = {"please type this sentence into the window", "hello world",
                                           "the weather is nice today"};

// What the helper says, word for word.
constexpr const char* kModelMissing =
    "The English speech model is not installed: install the package pocketsphinx-en-us.";
constexpr const char* kModelUnusable = "The English speech model could not be loaded.";
constexpr const char* kNoServer = "No sound server is running, so the microphone cannot be reached.";
constexpr const char* kServerSilent = "The sound server did not answer.";
constexpr const char* kNoSource = "No microphone was found on this computer.";
constexpr const char* kLost = "The microphone stopped delivering sound.";

// The program waits this long for "listening" (or an error) after "start".
constexpr auto kStartLimit = 5s;
// A phrase's words are due this long after its sound has ended: the recogniser hears the end of
// speech after about a third of a second of silence.
constexpr auto kPhraseDue = 5s;

const std::string kReady = R"({"type":"ready"})";
const std::string kListening = R"({"type":"listening"})";
const std::string kStopped = R"({"type":"stopped"})";

json parsed(const std::string& line) { return json::parse(line, nullptr, false); }

json error_message(const std::string& text) { return {{"type", "error"}, {"message", text}}; }
json final_speech(const std::string& text) { return {{"type", "speech"}, {"text", text}, {"isFinal", true}}; }

// Waits for a line, from the `from`th on, that is this message; its index.
std::optional<std::size_t> wait_for_message(LineProcess& h, const json& message, std::chrono::milliseconds limit,
                                            std::size_t from) {
  std::optional<std::size_t> found;
  h.wait_for(
      [&](const Lines& lines) {
        for (std::size_t i = from; i < lines.size() && !found; ++i) {
          if (parsed(lines[i].text) == message) found = i;
        }
        return found.has_value();
      },
      limit);
  return found;
}

// The texts of the speech lines among `lines[from, to)`, final or not.
std::vector<std::string> speech(const Lines& lines, bool final, std::size_t from = 0,
                                std::size_t to = std::string::npos) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < std::min(to, lines.size()); ++i) {
    const json j = parsed(lines[i].text);
    if (j.is_object() && j.value("type", "") == "speech" && j.value("isFinal", false) == final) {
      out.push_back(j.value("text", ""));
    }
  }
  return out;
}

// The levels among `lines[from, to)`.
std::vector<int> levels(const Lines& lines, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::vector<int> out;
  for (std::size_t i = from; i < std::min(to, lines.size()); ++i) {
    const json j = parsed(lines[i].text);
    if (j.is_object() && j.value("type", "") == "level") out.push_back(j.value("level", -1));
  }
  return out;
}

// The recordings from the shared server that the process `pid` holds.
std::size_t recordings_of(pid_t pid) {
  const std::string list = SoundServer::instance().pactl("list source-outputs");
  const std::string mark = "application.process.id = \"" + std::to_string(pid) + "\"";
  std::size_t n = 0;
  for (auto at = list.find(mark); at != std::string::npos; at = list.find(mark, at + 1)) ++n;
  return n;
}

std::string dump(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text + "\n";
  return out;
}

class LinuxHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder("linux-helper");
    std::string grammar = "#JSGF V1.0;\ngrammar parlowick;\npublic <phrase> = ";
    for (std::size_t i = 0; i < kPhrases.size(); ++i) grammar += (i > 0 ? " | " : "") + kPhrases[i];
    testing::write_text(grammar_path(), grammar + ";\n");
    for (std::size_t i = 0; i < kPhrases.size(); ++i) {
      std::string error;
      // The helper listens before a phrase plays: a short lead of silence will do.
      if (!testing::synthesise_phrase(kPhrases[i], phrase_wav(i), &error, 300ms)) synthesis_error_ = error;
    }
    std::string error;
    if (!testing::write_silence(folder_->path() / "silence.wav", 1500ms, &error)) synthesis_error_ = error;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(synthesis_error_.empty()) << synthesis_error_;
    ASSERT_TRUE(sound().ok()) << sound().error();
  }

  static SoundServer& sound() { return SoundServer::instance(); }
  static fs::path grammar_path() { return folder_->path() / "phrases.gram"; }
  static fs::path phrase_wav(std::size_t i) { return folder_->path() / ("phrase-" + std::to_string(i) + ".wav"); }
  static fs::path silence_wav() { return folder_->path() / "silence.wav"; }

  // The helper with the grammar, on `server` (the shared one when none), with `extra` settings.
  static std::unique_ptr<LineProcess> helper(const SoundServer* server = nullptr, const Environment& extra = {}) {
    Environment env = (server != nullptr ? *server : sound()).env();
    env.emplace_back("PARLOWICK_DICTATION_GRAMMAR", grammar_path().string());
    for (const auto& [name, value] : extra) {
      std::erase_if(env, [&](const auto& e) { return e.first == name; });
      env.emplace_back(name, value);
    }
    return std::make_unique<LineProcess>(std::vector<std::string>{LINUX_DICTATION}, env);
  }

  // Starts a helper that has said it is ready, and has it listen.
  static void listen(LineProcess& h) {
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.wait_for_line(kReady, 10s)) << dump(h.lines());
    const std::size_t before = h.count();
    ASSERT_TRUE(h.send("start"));
    ASSERT_TRUE(h.wait_for_line(kListening, kStartLimit, before)) << dump(h.lines());
  }

  // Ends the helper with "exit"; whether it ended by itself, soon, with success.
  static bool exits(LineProcess& h) {
    h.send("exit");
    return h.wait_exit(2s) == 0;
  }

  static testing::TempFolder* folder_;
  static std::string synthesis_error_;
};

testing::TempFolder* LinuxHelper::folder_ = nullptr;
std::string LinuxHelper::synthesis_error_;

// One session, the phrases one after another: each comes back exactly, once, as a final speech
// line after guesses at it, and the levels show the sound while it plays.
TEST_F(LinuxHelper, EachPhrasePlayedComesBackExactly) {
  auto h = helper();
  listen(*h);
  for (std::size_t i = 0; i < kPhrases.size(); ++i) {
    SCOPED_TRACE(kPhrases[i]);
    const std::size_t from = h->count();
    ASSERT_TRUE(sound().play(phrase_wav(i)));
    const auto at = wait_for_message(*h, final_speech(kPhrases[i]), kPhraseDue, from);
    ASSERT_TRUE(at) << dump(h->lines());
    const Lines lines = h->lines();
    EXPECT_EQ(speech(lines, true, from), std::vector<std::string>{kPhrases[i]}) << dump(lines);
    EXPECT_FALSE(speech(lines, false, from, *at).empty()) << dump(lines);
    const auto heard = levels(lines, from, *at);
    ASSERT_FALSE(heard.empty()) << dump(lines);
    EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 3) << dump(lines);
  }
  const std::size_t before = h->count();
  ASSERT_TRUE(h->send("stop"));
  ASSERT_TRUE(h->wait_for_line(kStopped, 3s, before)) << dump(h->lines());
  // Nothing was under way: no words come with the stop.
  EXPECT_TRUE(speech(h->lines(), true, before).empty()) << dump(h->lines());
  EXPECT_TRUE(exits(*h));
}

// A quiet room: no words, and the levels stay at the bottom of the scale.
TEST_F(LinuxHelper, SilenceGivesNoWordsAndLowLevels) {
  auto h = helper();
  listen(*h);
  const std::size_t from = h->count();
  ASSERT_TRUE(sound().play(silence_wav()));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(h->send("stop"));
  const auto stopped = h->wait_for_line(kStopped, 3s, from);
  ASSERT_TRUE(stopped) << dump(h->lines());
  const Lines lines = h->lines();
  EXPECT_TRUE(speech(lines, true, from).empty()) << dump(lines);
  EXPECT_TRUE(speech(lines, false, from).empty()) << dump(lines);
  for (const int level : levels(lines, from)) EXPECT_LE(level, 3) << dump(lines);
  EXPECT_TRUE(exits(*h));
}

// "stop" while someone speaks: the words heard so far, if any, then stopped; and nothing after it,
// although the phrase plays on.
TEST_F(LinuxHelper, StopWhileAPhrasePlaysGivesItsWordsThenStopped) {
  auto h = helper();
  listen(*h);
  const std::size_t from = h->count();
  auto playing = sound().start_playing(phrase_wav(0));
  ASSERT_TRUE(playing->started());
  // The first guess shows the words are under way.
  ASSERT_TRUE(h->wait_for([&](const Lines& lines) { return !speech(lines, false, from).empty(); }, 5s))
      << dump(h->lines());
  ASSERT_TRUE(playing->running()) << "the phrase ended before the stop";
  ASSERT_TRUE(h->send("stop"));
  const auto stopped = h->wait_for_line(kStopped, 3s, from);
  ASSERT_TRUE(stopped) << dump(h->lines());
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(playing->running()) << "the phrase ended too soon to show that the helper no longer listens";
  playing->stop();
  const Lines lines = h->lines();
  EXPECT_EQ(*stopped, lines.size() - 1) << dump(lines);
  // At most one final line, before stopped: what the grammar made of the words under way (the
  // start of a phrase often matches none of it, and a guess may be another phrase's start).
  EXPECT_LE(speech(lines, true, from).size(), 1u) << dump(lines);
  // Idle, but still there: the next start listens again.
  ASSERT_TRUE(h->send("start"));
  EXPECT_TRUE(h->wait_for_line(kListening, kStartLimit, *stopped)) << dump(h->lines());
  EXPECT_TRUE(exits(*h));
}

// The helper ends soon after "exit" or the end of its input, also while it listens, and lets go of
// the microphone.
TEST_F(LinuxHelper, ExitAndTheEndOfInputEndIt) {
  struct Case {
    const char* name;
    bool listening;
    bool close_input;
  };
  const std::vector<Case> cases = {
      {"exit while idle", false, false},
      {"exit while listening", true, false},
      {"end of input while listening", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = helper();
    const pid_t pid = h->pid();
    if (c.listening) {
      listen(*h);
      EXPECT_EQ(recordings_of(pid), 1u);
    } else {
      ASSERT_TRUE(h->wait_for_line(kReady, 10s)) << dump(h->lines());
    }
    if (c.close_input) {
      h->close_input();
    } else {
      ASSERT_TRUE(h->send("exit"));
    }
    EXPECT_EQ(h->wait_exit(1s), 0);
    EXPECT_TRUE(testing::wait_until([&] { return recordings_of(pid) == 0; }, 3s));
  }
}

// Without a model the helper says so instead of ready, and still ends on "exit".
TEST_F(LinuxHelper, AMissingOrBrokenModelIsAnErrorInsteadOfReady) {
  testing::TempFolder empty("no-model");
  testing::TempFolder broken("broken-model");
  fs::create_directories(broken.path() / "en-us");
  testing::write_text(broken.path() / "en-us.lm.bin", "not a language model\n");
  testing::write_text(broken.path() / "cmudict-en-us.dict", "not a dictionary\n");
  struct Case {
    fs::path model;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{empty.path(), kModelMissing}, {broken.path(), kModelUnusable}}) {
    SCOPED_TRACE(c.model);
    auto h = helper(nullptr, {{"PARLOWICK_DICTATION_MODEL", c.model.string()}});
    ASSERT_TRUE(h->wait_for([](const Lines& lines) { return !lines.empty(); }, 10s));
    EXPECT_EQ(parsed(h->lines().front().text), error_message(c.text));
    // It takes no "start": the same error answers it.
    ASSERT_TRUE(h->send("start"));
    std::this_thread::sleep_for(200ms);
    for (const auto& line : h->lines()) EXPECT_NE(line.text, kListening);
    EXPECT_TRUE(exits(*h));
  }
}

// A sound server that is not there, or has no microphone: the error a person can act on, within
// the time the program waits for the start; and the helper takes the next "start" all the same.
TEST_F(LinuxHelper, NoSoundServerOrNoMicrophoneIsAClearError) {
  SoundServer bare(SoundServer::Options{.microphone = false});
  ASSERT_TRUE(bare.ok()) << bare.error();
  testing::TempFolder nowhere("no-server");
  struct Case {
    const char* name;
    Environment env;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no server",
       {{"PULSE_SERVER", "unix:" + (nowhere.path() / "native").string()}, {"XDG_RUNTIME_DIR", nowhere.path().string()}},
       kNoServer},
      {"no source", bare.env(), kNoSource},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = helper(nullptr, c.env);
    ASSERT_TRUE(h->wait_for_line(kReady, 10s)) << dump(h->lines());
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::size_t from = h->count();
      ASSERT_TRUE(h->send("start"));
      EXPECT_TRUE(wait_for_message(*h, error_message(c.text), kStartLimit, from)) << dump(h->lines());
    }
    for (const auto& line : h->lines()) EXPECT_NE(line.text, kListening);
    EXPECT_TRUE(exits(*h));
  }
}

// Sound servers that misbehave: one stopped while the helper connects (the start answers within
// its limit, and works once the server runs again), and one that ends while the helper listens.
TEST_F(LinuxHelper, AServerThatStopsAnsweringOrEndsIsAnErrorNotAHang) {
  SoundServer server(SoundServer::Options{});
  ASSERT_TRUE(server.ok()) << server.error();
  auto h = helper(&server);
  ASSERT_TRUE(h->wait_for_line(kReady, 10s)) << dump(h->lines());

  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  std::size_t from = h->count();
  ASSERT_TRUE(h->send("start"));
  const bool answered = wait_for_message(*h, error_message(kServerSilent), kStartLimit, from).has_value();
  ::kill(server.pid(), SIGCONT);
  EXPECT_TRUE(answered) << dump(h->lines());

  from = h->count();
  ASSERT_TRUE(h->send("start"));
  ASSERT_TRUE(h->wait_for_line(kListening, kStartLimit, from)) << dump(h->lines());
  from = h->count();
  server.stop();
  EXPECT_TRUE(wait_for_message(*h, error_message(kLost), 5s, from)) << dump(h->lines());
  // Idle again: the next start finds no server.
  from = h->count();
  ASSERT_TRUE(h->send("start"));
  EXPECT_TRUE(wait_for_message(*h, error_message(kNoServer), kStartLimit, from)) << dump(h->lines());
  EXPECT_TRUE(exits(*h));
}

// Through the bridge the program uses: the page's events carry the levels and the phrase.
TEST_F(LinuxHelper, ThePagesEventsCarryThePhrase) {
  testing::TempFolder root("linux-helper-bridge");
  testing::RecordingApp app;
  app.resource = root.path();
  fs::create_directories(root.path() / "resources");
  fs::copy_file(LINUX_DICTATION, root.path() / "resources" / helper_file_name());
  // The helper inherits the program's environment.
  Environment settings = sound().env();
  settings.emplace_back("PARLOWICK_DICTATION_GRAMMAR", grammar_path().string());
  Environment saved;
  for (const auto& [name, value] : settings) {
    if (const char* was = std::getenv(name.c_str()); was != nullptr) saved.emplace_back(name, was);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  {
    auto processes = platform::make_processes();
    platform::SteadyClock clock;
    DictationBridge bridge(*processes, clock);
    ASSERT_TRUE(bridge.start(app).ok());
    ASSERT_TRUE(sound().play(phrase_wav(1)));
    const testing::Event phrase{"native-speech", R"({"text":"hello world","isFinal":true})"};
    EXPECT_TRUE(testing::wait_until(
        [&] {
          const auto events = app.events();
          return std::find(events.begin(), events.end(), phrase) != events.end();
        },
        kPhraseDue));
    bridge.stop();
    bridge.shutdown();
  }
  for (const auto& [name, value] : settings) ::unsetenv(name.c_str());
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  int loudest = -1;
  std::size_t finals = 0;
  for (const auto& e : app.events()) {
    if (e.name == "native-speech-level") loudest = std::max(loudest, std::stoi(e.payload));
    if (e.name == "native-speech" && parsed(e.payload).value("isFinal", false)) ++finals;
  }
  EXPECT_GT(loudest, 3);
  EXPECT_EQ(finals, 1u);
}

}  // namespace
}  // namespace parlowick::dictation
