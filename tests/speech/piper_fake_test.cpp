// The runner's failure paths that a real engine can hardly be made to take.
#include <gtest/gtest.h>

#include "platform/fake/fake_processes.hpp"
#include "speech/piper_runner.hpp"
#include "support/speech_support.hpp"

namespace parlowick::speech {
namespace {

namespace fs = std::filesystem;
using platform::fake::ChildScript;
using platform::fake::FakeProcesses;

class PiperFakeTest : public ::testing::Test {
 protected:
  platform::SteadyClock clock;
  std::unique_ptr<PiperRunner> runner() {
    PiperOptions o;
    o.temp_dir = tmp.path();
    return std::make_unique<PiperRunner>(processes, clock, o);
  }
  bool has_arg(std::size_t i, const std::string& a) {
    const auto& args = processes.records().at(i).options.args;
    return std::find(args.begin(), args.end(), a) != args.end();
  }

  FakeProcesses processes;
  testing::TempFolder tmp{"piper-fake"};
  const fs::path folder = "/piper";
  const fs::path model = "/piper/en_GB-cori-high.onnx";
};

TEST_F(PiperFakeTest, OneShotThatCannotTakeTheTextIsEnded) {
  for (const bool missing : {true, false}) {
    ChildScript s;
    s.runs_until_killed = true;
    s.no_stdin = missing;
    s.stdin_fails = !missing;
    processes.push(s);
    auto r = runner()->synthesize_once(folder, model, "Hello", "1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kCouldNotReceive);
    const auto rec = processes.records().back();
    EXPECT_TRUE(rec.killed && rec.waited);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(PiperFakeTest, OneShotStartFailureCarriesTheSystemText) {
  ChildScript s;
  s.start_error = "The system cannot find the file specified. (os error 2)";
  processes.push(s);
  auto r = runner()->synthesize_once(folder, model, "Hello", "1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The local natural voice could not start: The system cannot find the file specified. (os error 2)");
}

TEST_F(PiperFakeTest, OneShotProgramAndFolder) {
  ChildScript s;
  s.exit_code = 2;
  s.stderr_data = "\n  bad voice \xFF\n";
  processes.push(s);
  auto r = runner()->synthesize_once(folder, model, "Hello", "1");
  EXPECT_EQ(r.error(), std::string(kCouldNotCreate) + "bad voice \xEF\xBF\xBD");
  const auto rec = processes.records().at(0);
  EXPECT_EQ(rec.options.program, folder / piper_engine_file_name());
  EXPECT_EQ(rec.options.working_dir, folder);
  EXPECT_EQ(rec.options.stdin_mode, platform::Stdio::Pipe);
  EXPECT_EQ(rec.options.stdout_mode, platform::Stdio::Null);
  EXPECT_EQ(rec.options.stderr_mode, platform::Stdio::Pipe);
  EXPECT_EQ(rec.written, "Hello\n");
}

TEST_F(PiperFakeTest, ResidentEngineWithoutPipesOrInputFallsBack) {
  ChildScript no_output;
  no_output.runs_until_killed = true;
  no_output.no_stdout = true;
  ChildScript broken_input;
  broken_input.runs_until_killed = true;
  broken_input.stdin_fails = true;
  ChildScript stalled_input;  // it has stopped reading: the request is not written in time
  stalled_input.runs_until_killed = true;
  stalled_input.stdin_stalls = true;
  for (const auto& resident : {no_output, broken_input, stalled_input}) {
    FakeProcesses fresh;
    fresh.push(resident);
    fresh.push(ChildScript{});  // the one-shot run: exit 0, but no file
    PiperOptions o;
    o.temp_dir = tmp.path();
    PiperRunner r(fresh, clock, o);
    auto wav = r.synthesize(folder, model, "Hello", 1.0);
    ASSERT_FALSE(wav.ok());
    EXPECT_EQ(wav.error(), kNotReadable);
    const auto recs = fresh.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].options.stderr_mode, platform::Stdio::Null);
    EXPECT_TRUE(recs[0].killed && recs[0].waited);
    EXPECT_EQ(recs[1].options.args.at(2), "--output_file");
    EXPECT_FALSE(r.server_id());
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(PiperFakeTest, WritesAreBoundedByTheirLimits) {
  ChildScript stalled;
  stalled.runs_until_killed = true;
  stalled.stdin_stalls = true;
  processes.push(stalled);  // the resident engine
  processes.push(stalled);  // the one-shot run
  PiperOptions o;
  o.temp_dir = tmp.path();
  o.answer_limit = std::chrono::milliseconds(1234);
  o.one_shot_limit = std::chrono::milliseconds(5678);
  PiperRunner r(processes, clock, o);
  EXPECT_EQ(r.synthesize(folder, model, "Hello", 1.0).error(), kCouldNotReceive);
  const auto recs = processes.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].write_limits, std::vector<std::chrono::milliseconds>{o.answer_limit});
  EXPECT_EQ(recs[1].write_limits, std::vector<std::chrono::milliseconds>{o.one_shot_limit});
  EXPECT_TRUE(recs[0].killed && recs[1].killed);
}

TEST_F(PiperFakeTest, OneShotDoesNotWaitForWhateverStillHoldsItsErrorOutput) {
  // Something the engine started holds its error output open after the engine is done with: a run
  // given up answers at once, and one that ended with a reason gives it after a short wait.
  struct Case {
    bool runs;
    std::string error;
  };
  for (const auto& c : {Case{true, std::string(kStoppedUnexpectedly)}, Case{false, std::string(kCouldNotCreate) + "boom"}}) {
    SCOPED_TRACE(c.runs);
    ChildScript s;
    s.runs_until_killed = c.runs;
    s.exit_code = 1;
    s.stderr_data = "boom\n";
    s.stderr_held_open = true;
    processes.push(s);
    auto r = runner();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(r->synthesize_once(folder, model, "Hello", "1").error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // the fault: for ever
    const auto rec = processes.records().back();
    EXPECT_TRUE(rec.group_ended);  // what it left in its group goes, also after it ended
    EXPECT_EQ(rec.killed, c.runs);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(PiperFakeTest, RestartsKeepNoFinishedReaderThreads) {
  // Each resident engine's output ends before it answers: it is dropped and the next request
  // starts another.
  auto r = runner();
  const auto before = platform::live_line_readers();
  for (int i = 0; i < 100; ++i) {
    ChildScript resident;
    resident.runs_until_killed = true;
    processes.push(resident);
    processes.push(ChildScript{});  // the one-shot run
    (void)r->synthesize(folder, model, "Hello", 1.0);
  }
  EXPECT_EQ(processes.records().size(), 200u);
  EXPECT_LE(platform::live_line_readers(), before + 1);
}

}  // namespace
}  // namespace parlowick::speech
