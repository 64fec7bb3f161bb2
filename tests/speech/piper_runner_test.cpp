#include "speech/piper_runner.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "speech/speech_command.hpp"
#include "support/speech_support.hpp"
#include "util/text.hpp"

namespace parlowick::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// What the stand-in engine wrote in its log for one launch.
struct Launch {
  std::uint64_t pid = 0;
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::string> requests;
  std::vector<std::string> texts;  // hexadecimal
};

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool is_wav(const Bytes& b) {
  const std::string head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size(), 44)));
  // RIFF/WAVE, PCM, one channel, 22050 Hz, 16 bits.
  return head.size() == 44 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0 && head[22] == 1 &&
         head[23] == 0 && static_cast<unsigned char>(head[24]) == 0x22 && head[25] == 0x56 && head[34] == 16 &&
         b.size() > 44;
}

class PiperRunnerTest : public ::testing::Test {
 protected:
  PiperRunnerTest() {
    fs::create_directories(temp());
    fs::create_directories(folder());
    fs::copy_file(testing::piper_standin(), folder() / piper_engine_file_name());
    make_model(kDefaultVoice, "");
  }

  fs::path folder() { return root.path() / "piper folder"; }
  fs::path temp() { return root.path() / "tmp"; }
  fs::path log() { return root.path() / "engine.log"; }

  fs::path make_model(std::string_view name, const std::string& settings) {
    const fs::path p = folder() / std::string(name);
    testing::write_text(
        p, "voice=en-gb\nlog=" + text::path_text(log()) + "\n" + std::string(testing::kAnyAudio) + settings);
    return p;
  }
  fs::path default_model() { return folder() / std::string(kDefaultVoice); }

  std::unique_ptr<platform::Processes> processes_ = platform::make_processes();
  platform::SteadyClock clock_;

  std::unique_ptr<PiperRunner> runner(std::chrono::milliseconds answer = 30s, std::chrono::milliseconds once = 120s) {
    PiperOptions o;
    o.temp_dir = temp();
    o.answer_limit = answer;
    o.one_shot_limit = once;
    return std::make_unique<PiperRunner>(*processes_, clock_, o);
  }

  std::vector<Launch> launches() {
    std::vector<Launch> out;
    for (const auto& line : testing::lines_of(testing::read_text(log()))) {
      const auto space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "launch") {
        out.emplace_back();
        out.back().pid = std::stoull(value);
      } else if (!out.empty()) {
        if (key == "cwd") out.back().cwd = value;
        if (key == "arg") out.back().args.push_back(value);
        if (key == "request") out.back().requests.push_back(value);
        if (key == "text") out.back().texts.push_back(value);
      }
    }
    return out;
  }

  bool temp_is_empty() { return fs::is_empty(temp()); }

  TempFolder root{"piper"};
};

TEST_F(PiperRunnerTest, ResidentEngineCommandLineAndAnswer) {
  auto r = runner();
  auto wav = r->synthesize(folder(), default_model(), "  Hello from the resident engine.  ", 1.0);
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_TRUE(is_wav(*wav));
  const auto l = launches();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(fs::equivalent(testing::fs::path(l[0].cwd), folder()));
  EXPECT_EQ(l[0].args,
            (std::vector<std::string>{"--model", text::path_text(default_model()), "--json-input", "--output_dir",
                                      text::path_text(temp()), "--length_scale", "1", "--quiet"}));
  ASSERT_EQ(l[0].requests.size(), 1u);
  const std::string& req = l[0].requests[0];
  const std::string head = "{\"text\": \"Hello from the resident engine.\", \"output_file\": \"";
  EXPECT_EQ(req.substr(0, head.size()), head);
  EXPECT_NE(req.find("brindlefox-piper-"), std::string::npos);
  EXPECT_TRUE(temp_is_empty());
  EXPECT_TRUE(r->server_id());
}

TEST_F(PiperRunnerTest, OneShotCommandLineAndText) {
  auto r = runner();
  const std::string text = "\tLine one,\nline \"two\" \\ and\r\x01 three.  ";
  auto wav = r->synthesize_once(folder(), default_model(), text, "0.8333333333333334");
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_TRUE(is_wav(*wav));
  const auto l = launches();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(fs::equivalent(testing::fs::path(l[0].cwd), folder()));
  ASSERT_EQ(l[0].args.size(), 6u);
  EXPECT_EQ(l[0].args[0], "--model");
  EXPECT_EQ(l[0].args[1], text::path_text(default_model()));
  EXPECT_EQ(l[0].args[2], "--output_file");
  EXPECT_EQ(fs::path(l[0].args[3]).parent_path(), temp());
  EXPECT_EQ(fs::path(l[0].args[3]).filename().string().rfind("brindlefox-piper-", 0), 0u);
  EXPECT_EQ(l[0].args[4], "--length_scale");
  EXPECT_EQ(l[0].args[5], "0.8333333333333334");
  // Trimmed, with its line breaks and control characters, and one line feed.
  EXPECT_EQ(l[0].texts, (std::vector<std::string>{hex("Line one,\nline \"two\" \\ and\r\x01 three.\n")}));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PiperRunnerTest, TheRequestLineOfAnAwkwardText) {
  auto r = runner();
  ASSERT_TRUE(r->synthesize(folder(), default_model(),
                            "a\tb\nc\rd\x01"
                            "e\"f\\g",
                            1.0)
                  .ok());
  const auto l = launches();
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(l[0].requests.size(), 1u);
  const std::string head = "{\"text\": \"a b c de\\\"f\\\\g\", \"output_file\": \"";
  EXPECT_EQ(l[0].requests[0].substr(0, head.size()), head);
  EXPECT_EQ(l[0].requests[0].back(), '}');
}

TEST_F(PiperRunnerTest, OneEngineForTheSameVoiceAndRate) {
  auto r = runner();
  const fs::path other = make_model("en_US-amy-medium.onnx", "voice=en-us\n");
  const auto say = [&](const fs::path& model, double rate) {
    auto wav = r->synthesize(folder(), model, "Reuse me.", rate);
    EXPECT_TRUE(wav.ok() && is_wav(*wav));
    return *r->server_id();
  };
  const auto a = say(default_model(), 1.0);
  EXPECT_EQ(say(default_model(), 1.0), a);
  const auto b = say(default_model(), 1.2);  // another rate: a new engine, the old one ended
  EXPECT_NE(b, a);
  EXPECT_FALSE(testing::process_alive(a));
  const auto c = say(default_model(), 0.6);
  EXPECT_NE(c, b);
  EXPECT_EQ(say(default_model(), 0.65), c);  // clamps to the same length scale
  EXPECT_EQ(say(default_model(), 0), c);
  const auto d = say(other, 0.65);  // another voice
  EXPECT_NE(d, c);
  EXPECT_EQ(launches().size(), 4u);
  for (const auto& l : launches()) EXPECT_TRUE(std::find(l.args.begin(), l.args.end(), "--json-input") != l.args.end());
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PiperRunnerTest, AnEngineEndedFromOutsideIsReplaced) {
  auto r = runner();
  ASSERT_TRUE(r->synthesize(folder(), default_model(), "First.", 1.0).ok());
  const auto first = *r->server_id();
  testing::kill_process(first);
  auto wav = r->synthesize(folder(), default_model(), "Second.", 1.0);
  ASSERT_TRUE(wav.ok());
  EXPECT_TRUE(is_wav(*wav));
  EXPECT_NE(*r->server_id(), first);
  const auto l = launches();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].requests.size(), 1u) << testing::read_text(log());  // no one-shot run was needed
}

TEST_F(PiperRunnerTest, EarlierLinesAreNeverTakenAsTheAnswer) {
  // This engine answers every request twice: the second line must not answer the next request.
  const fs::path model = make_model("chatty.onnx", "resident=twice\n");
  auto r = runner();
  for (int i = 0; i < 3; ++i) {
    auto wav = r->synthesize(folder(), model, "Line " + std::to_string(i), 1.0);
    ASSERT_TRUE(wav.ok());
    EXPECT_TRUE(is_wav(*wav));
    std::this_thread::sleep_for(250ms);  // the extra line is surely queued by now
  }
  EXPECT_EQ(launches().size(), 1u);  // no fallback, no restart
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PiperRunnerTest, EveryResidentFailureFallsBackToOneShot) {
  for (const std::string mode : {"no-file", "short-file", "not-riff", "exit", "silent"}) {
    SCOPED_TRACE(mode);
    fs::remove(log());
    const fs::path model = make_model("faulty.onnx", "resident=" + mode + "\n");
    auto r = runner(500ms);
    auto wav = r->synthesize(folder(), model, "Fall back, please.", 1.0);
    ASSERT_TRUE(wav.ok()) << wav.error();
    EXPECT_TRUE(is_wav(*wav));
    EXPECT_FALSE(r->server_id());  // the faulty engine was torn down
    const auto l = launches();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_FALSE(testing::process_alive(l[0].pid));
    EXPECT_EQ(l[1].args[2], "--output_file");
    // Two output names: the resident attempt's and the one-shot run's.
    const std::string resident_path = l[0].requests.at(0);
    EXPECT_EQ(resident_path.find(fs::path(l[1].args[3]).filename().string()), std::string::npos);
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(PiperRunnerTest, OneShotOutcomes) {
  struct Case {
    std::string mode;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"exit1", std::string(kCouldNotCreate)},
      {"fail:The model could not be loaded.", std::string(kCouldNotCreate) + "The model could not be loaded."},
      {"empty", std::string(kNotReadable)},
      {"no-file", std::string(kNotReadable)},
      {"not-riff", std::string(kNotReadable)},
      {"hang", std::string(kStoppedUnexpectedly)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(log());
    const fs::path model = make_model("once.onnx", "oneshot=" + c.mode + "\n");
    auto r = runner(30s, c.mode == "hang" ? 1500ms : 120s);
    auto wav = r->synthesize_once(folder(), model, "Just once.", "1");
    if (c.error.empty()) {
      ASSERT_TRUE(wav.ok()) << wav.error();
      EXPECT_TRUE(is_wav(*wav));
    } else {
      ASSERT_FALSE(wav.ok());
      EXPECT_EQ(wav.error(), c.error);
    }
    EXPECT_TRUE(temp_is_empty());
    const auto l = launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(l[0].pid); }));
  }
}

TEST_F(PiperRunnerTest, ARequestToAnEngineThatStoppedReadingEndsAtItsLimit) {
  // More text than a pipe holds, to a resident engine that never reads: the write gives up at the
  // request's limit, the engine is ended and the one-shot run answers (its own write bounded too).
  struct Case {
    std::string oneshot;
    std::string error;
  };
  const std::vector<Case> cases = {{"not-riff", std::string(kNotReadable)}, {"hang", std::string(kCouldNotReceive)}};
  const std::string big(1 << 20, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oneshot);
    fs::remove(log());
    const fs::path model = make_model("deaf.onnx", "resident=deaf\noneshot=" + c.oneshot + "\n");
    auto r = runner(300ms, c.oneshot == "hang" ? 300ms : 30s);
    auto wav = r->synthesize(folder(), model, big, 1.0);
    ASSERT_FALSE(wav.ok());
    EXPECT_EQ(wav.error(), c.error);
    EXPECT_FALSE(r->server_id());
    auto l = launches();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_FALSE(testing::process_alive(l[0].pid));  // ended and reaped
    EXPECT_EQ(l[1].args.at(2), "--output_file");
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(l[1].pid); }));
    // The engine lock is free again: the next request gets a new resident engine.
    make_model("deaf.onnx", "tone=1\n");
    auto later = r->synthesize(folder(), model, "Hello again.", 1.0);
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_TRUE(is_wav(*later));
    ASSERT_TRUE(r->server_id());
    l = launches();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(*r->server_id(), l[2].pid);
    EXPECT_TRUE(temp_is_empty());
  }
}

// The program's end does not wait for a request to time out: the engines running now end at once,
// the request fails, and no engine starts after that.
TEST_F(PiperRunnerTest, ShutdownEndsTheEnginesAlsoWhileARequestWaits) {
  const fs::path model = make_model("silent.onnx", "resident=silent\noneshot=hang\n");
  auto r = runner(20s, 5s);
  auto pending = std::async(std::launch::async, [&] { return r->synthesize(folder(), model, "Hello.", 1.0); });
  ASSERT_TRUE(testing::eventually([&] { return !launches().empty() && !launches()[0].requests.empty(); }));
  r->shutdown();
  // Far below the request's own limit.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the request still waits";
  EXPECT_FALSE(pending.get().ok());
  for (const auto& launch : launches()) {
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(launch.pid); })) << launch.pid;
  }
  const auto launched = launches().size();
  EXPECT_FALSE(r->synthesize(folder(), default_model(), "Hello again.", 1.0).ok());
  EXPECT_EQ(launches().size(), launched) << "an engine started after the shutdown";
  EXPECT_FALSE(r->server_id());
}

TEST_F(PiperRunnerTest, RestartsKeepNoFinishedReaderThreads) {
  // Every other request asks for another rate, so each one starts a new engine. A finished reader
  // that is never joined keeps its stack mapped (about 8 MB each) though the system lists no thread.
  const fs::path model = make_model("tone.onnx", "tone=1\n");
  auto r = runner();
  const auto before = platform::live_line_readers();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(r->synthesize(folder(), model, "Hi.", i % 2 == 0 ? 1.0 : 1.2).ok()) << i;
  }
  EXPECT_EQ(launches().size(), 100u);
  EXPECT_LE(platform::live_line_readers(), before + 1);
}

#ifndef _WIN32
// The one-shot engine replaced by a shell script.
class PiperScriptTest : public PiperRunnerTest {
 protected:
  void engine(const std::string& body) {
    const fs::path p = folder() / piper_engine_file_name();
    fs::remove(p);
    testing::write_text(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path pid_file() { return root.path() / "holder.pid"; }
};

// Ended: gone, or a zombie that whoever adopted it has not reaped yet.
bool ended(std::uint64_t pid) {
  const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0 || stat.compare(close, 3, ") X") == 0;
}

TEST_F(PiperScriptTest, OneShotKeepsOnlyTheEndOfAFloodOfErrorOutput) {
  struct Case {
    std::string name;
    std::string script;
    std::string reason;  // the whole reason kept
  };
  const std::string e_tail = std::string(kMaxKeptErrorBytes - 14, 'E') + "the last words";
  std::string e_acute;  // the front cut falls inside a character: its second half is not kept
  for (std::size_t i = 0; i < (kMaxKeptErrorBytes - 1) / 2; ++i) e_acute += "\xC3\xA9";
  const std::vector<Case> cases = {
      {"ascii", "head -c 3000000 /dev/zero | tr '\\0' E >&2; printf 'the last words' >&2; exit 3", e_tail},
      {"two-byte characters", "yes \xC3\xA9 | tr -d '\\n' | head -c 3000000 >&2; printf '!' >&2; exit 1", e_acute + "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine(c.script);
    auto r = runner();
    auto wav = r->synthesize_once(folder(), default_model(), "Flood.", "1");
    ASSERT_FALSE(wav.ok());
    const std::string& error = wav.error();
    ASSERT_EQ(error.rfind(std::string(kCouldNotCreate), 0), 0u) << error.substr(0, 200);
    const std::string reason = error.substr(kCouldNotCreate.size());
    EXPECT_LE(reason.size(), kMaxKeptErrorBytes);
    EXPECT_TRUE(text::is_valid_utf8(reason));
    EXPECT_EQ(reason.size(), c.reason.size());
    EXPECT_TRUE(reason == c.reason) << reason.substr(0, 40) << " ... " << reason.substr(reason.size() - 40);
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(PiperScriptTest, OneShotDoesNotWaitForWhateverStillHoldsItsErrorOutput) {
  // Something the engine started holds its error output for 30 s: in its group or out of it
  // (setsid), while the engine floods its error output until it is stopped, or ends with a reason.
  struct Case {
    std::string name;
    std::string script;
    std::chrono::milliseconds limit;
    std::string error;
  };
  const std::string pid = text::path_text(pid_file());
  const std::string escaped = "setsid sh -c 'echo $$ > \"" + pid + "\"; exec sleep 30' & ";
  const std::string stays = "sh -c 'echo $$ > \"" + pid + "\"; exec sleep 30' & ";
  const std::vector<Case> cases = {
      {"flood, holder in the group", stays + "exec yes EEEE >&2", 1000ms, std::string(kStoppedUnexpectedly)},
      {"flood, holder out of it", escaped + "exec yes EEEE >&2", 1000ms, std::string(kStoppedUnexpectedly)},
      {"reason, holder in the group", stays + "sleep 0.2; echo boom >&2; exit 1", 120s,
       std::string(kCouldNotCreate) + "boom"},
      {"reason, holder out of it", escaped + "sleep 0.2; echo boom >&2; exit 1", 120s,
       std::string(kCouldNotCreate) + "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file());
    engine(c.script);
    auto r = runner(30s, c.limit);
    const auto started = std::chrono::steady_clock::now();
    auto wav = r->synthesize_once(folder(), default_model(), "Hold on.", "1");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // the fault: the holder's 30 s
    ASSERT_FALSE(wav.ok());
    EXPECT_EQ(wav.error(), c.error);
    std::uint64_t holder = 0;
    ASSERT_TRUE(testing::eventually([&] {
      std::istringstream(testing::read_text(pid_file())) >> holder;
      return holder != 0;
    }));
    if (c.name.find("out of it") != std::string::npos) {
      EXPECT_FALSE(ended(holder));  // out of reach: only its pipe was let go
      testing::kill_process(holder);
    } else {
      EXPECT_TRUE(testing::eventually([&] { return ended(holder); }));
    }
    EXPECT_TRUE(temp_is_empty());
  }
}
#endif

TEST_F(PiperRunnerTest, AnEngineThatCannotStart) {
  fs::remove(folder() / piper_engine_file_name());
  auto r = runner();
  auto wav = r->synthesize(folder(), default_model(), "Nobody home.", 1.0);
  ASSERT_FALSE(wav.ok());
  EXPECT_EQ(wav.error().rfind(std::string(kCouldNotStart), 0), 0u) << wav.error();
  EXPECT_NE(wav.error().find(" (os error "), std::string::npos) << wav.error();
  EXPECT_FALSE(r->server_id());
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PiperRunnerTest, RequestsFromManyThreads) {
  auto r = runner();
  std::vector<std::future<Result<Bytes>>> results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      return r->synthesize(folder(), default_model(), "Request number " + std::to_string(i), 1.0);
    }));
  }
  for (auto& f : results) {
    auto wav = f.get();
    ASSERT_TRUE(wav.ok());
    EXPECT_TRUE(is_wav(*wav));
  }
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_TRUE(temp_is_empty());
}

std::string read_all(platform::PipeReader* pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = pipe == nullptr ? Result<std::size_t>(0) : pipe->read(buffer);
    if (!n.ok() || *n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST_F(PiperRunnerTest, TheStandInsOwnVoiceSpeaksOrFailsAsPiperDoes) {
  // No tone: eSpeak NG on Linux, the SAPI voices on Windows (which Wine 8 cannot speak with). Either
  // a 22050 Hz 16-bit mono WAV, or Piper's failure: the reason on standard error, exit code 1, no
  // file and, from the resident engine, no answer; both end on their own.
  const fs::path model = folder() / "own-voice.onnx";
  testing::write_text(model, "voice=en-gb\nsapi=Language=809|Language=409\n");
  std::string reason;  // the one-shot run's, which the runner must report
  for (const bool resident : {true, false}) {
    SCOPED_TRACE(resident ? "resident" : "one-shot");
    const fs::path out = temp() / (resident ? "resident.wav" : "once.wav");
    platform::ProcessOptions po;
    po.program = folder() / piper_engine_file_name();
    po.args = {"--model", text::path_text(model), "--length_scale", "1.25"};
    if (resident) {
      po.args.insert(po.args.end(), {"--json-input", "--output_dir", text::path_text(temp()), "--quiet"});
    } else {
      po.args.insert(po.args.end(), {"--output_file", text::path_text(out)});
    }
    po.working_dir = folder();
    po.stdin_mode = po.stdout_mode = po.stderr_mode = platform::Stdio::Pipe;
    auto started = processes_->start(po);
    ASSERT_TRUE(started.ok()) << started.error();
    auto child = std::move(started).value();
    {
      auto in = child->take_stdin();
      ASSERT_TRUE(in);
      const std::string text = "Good morning, this is the local voice.";
      ASSERT_TRUE(in->write_all(resident ? piper_request_line(text, out) : text + "\n").ok());
    }  // closed: the resident engine ends after its answer
    auto ended = child->wait_for(60s);
    if (!ended.ok() || !ended.value()) {
      (void)child->kill();
      (void)child->wait();
      FAIL() << "the stand-in did not end";
    }
    auto stdout_pipe = child->take_stdout();
    auto stderr_pipe = child->take_stderr();
    const std::string said = read_all(stdout_pipe.get());
    const std::string err = read_all(stderr_pipe.get());
    const int code = *ended.value();
    if (code == 0) {
      EXPECT_EQ(said, resident ? text::path_text(out) + "\n" : "");
      const std::string bytes = testing::read_text(out);
      EXPECT_TRUE(is_wav(Bytes(bytes.begin(), bytes.end()))) << bytes.size();
    } else {
      ::testing::Test::RecordProperty("voice", "fails: " + err);
      EXPECT_EQ(code, 1);
      EXPECT_EQ(said, "");
      EXPECT_NE(text::trim_unicode_white_space(err), "");
      EXPECT_FALSE(fs::exists(out));
      if (!resident) reason = std::string(text::trim_unicode_white_space(err));
    }
    fs::remove(out);
  }
  // The runner reports that failure as Piper's, after its resident engine gave no answer.
  auto r = runner();
  auto wav = r->synthesize(folder(), model, "Good evening.", 1.0);
  if (reason.empty()) {
    ASSERT_TRUE(wav.ok()) << wav.error();
    EXPECT_TRUE(is_wav(*wav));
  } else {
    ASSERT_FALSE(wav.ok());
    EXPECT_EQ(wav.error(), std::string(kCouldNotCreate) + reason);
    EXPECT_FALSE(r->server_id());
  }
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PiperRunnerTest, TheCommandAnswersWavBytesFromTheResourcesFolder) {
  testing::RecordingApp app;
  app.resource = root.path();
  fs::rename(folder(), root.path() / "piper");
  auto r = runner();
  auto synthesis = prepare_piper_speech(app, *r, std::nullopt, "Read this aloud.", 1.0, std::nullopt);
  ASSERT_TRUE(synthesis.ok()) << synthesis.error();
  auto wav = (*synthesis)();
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_TRUE(is_wav(*wav));
}

}  // namespace
}  // namespace parlowick::speech
