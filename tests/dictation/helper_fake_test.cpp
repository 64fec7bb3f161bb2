// The bridge's failure paths that a real helper can hardly be made to take, on fake time.
#include <gtest/gtest.h>

#include <future>

#include "dictation/helper_bridge.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_processes.hpp"
#include "support/speech_support.hpp"
#include "util/platform_text.hpp"

namespace parlowick::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::fake::ChildScript;
using platform::fake::FakeProcesses;

class HelperFakeTest : public ::testing::Test {
 protected:
  HelperFakeTest() {
    app.resource = root.path();
    testing::write_text(root.path() / helper_file_name(), "");  // found; the fake runs it
  }
  std::unique_ptr<DictationBridge> bridge() {
    DictationOptions o;
    o.timings.prepare = 300ms;
    o.timings.start = 300ms;
    o.timings.stop = 300ms;
    return std::make_unique<DictationBridge>(processes, clock, o);
  }
  static ChildScript running(std::string output = "{\"type\":\"ready\"}\n") {
    ChildScript s;
    s.runs_until_killed = true;
    s.stdout_data = std::move(output);
    return s;
  }

  FakeProcesses processes;
  platform::fake::FakeClock clock;
  testing::TempFolder root{"helper-fake"};
  testing::RecordingApp app;
};

TEST_F(HelperFakeTest, StartsWithPipesAndNoArguments) {
  processes.push(running());
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  const auto rec = processes.records().at(0);
  EXPECT_EQ(rec.options.program, root.path() / helper_file_name());
  EXPECT_TRUE(rec.options.args.empty());
  EXPECT_FALSE(rec.options.working_dir);  // inherited
  EXPECT_EQ(rec.options.stdin_mode, platform::Stdio::Pipe);
  EXPECT_EQ(rec.options.stdout_mode, platform::Stdio::Pipe);
  EXPECT_EQ(rec.options.stderr_mode, platform::Stdio::Null);
}

TEST_F(HelperFakeTest, StartFailureTexts) {
  ChildScript cannot;
  cannot.start_error = "%1 is not a valid Win32 application. (os error 193)";
  processes.push(cannot);
  auto b = bridge();
  EXPECT_EQ(b->prepare(app).error(),
            std::string(util::kWindowsBuild ? "The free offline Windows speech engine could not start: "
                                            : "The free offline speech engine could not start: ") +
                "%1 is not a valid Win32 application. (os error 193)");
  ChildScript no_output = running();
  no_output.no_stdout = true;
  processes.push(no_output);
  EXPECT_EQ(b->prepare(app).error(), kNoResponse);
  EXPECT_TRUE(processes.records().at(0).killed);
  EXPECT_FALSE(b->helper_id());
}

TEST_F(HelperFakeTest, CommandWordsThatCannotBeWritten) {
  ChildScript no_input = running();
  no_input.no_stdin = true;
  ChildScript broken = running();
  broken.stdin_fails = true;
  const std::vector<std::pair<ChildScript, std::string_view>> cases = {{no_input, kNotAccepting},
                                                                        {broken, kStoppedResponding}};
  for (const auto& [script, text] : cases) {
    FakeProcesses fresh;
    fresh.push(script);
    DictationBridge b(fresh, clock);
    EXPECT_EQ(b.start(app).error(), text);
    b.stop();  // never fails
    EXPECT_TRUE(b.helper_id());
  }
}

TEST_F(HelperFakeTest, ShutdownChecksTwelveTimesThenTerminates) {
  processes.push(running());
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  b->shutdown();
  const auto rec = processes.records().at(0);
  EXPECT_EQ(rec.written, "exit\n");
  EXPECT_TRUE(rec.killed && rec.waited);
  EXPECT_EQ(clock.sleeps(), std::vector<platform::Duration>(12, 25ms));
}

TEST_F(HelperFakeTest, ShutdownOfAHelperThatEndsAtOnce) {
  // It ends right after "exit": asked once, never terminated.
  ChildScript s = running();
  s.ends_when_written = "exit\n";
  processes.push(s);
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  b->shutdown();
  const auto rec = processes.records().at(0);
  EXPECT_EQ(rec.written, "exit\n");
  EXPECT_FALSE(rec.killed);
  EXPECT_TRUE(clock.sleeps().empty());
  // Nothing stored any more: a second shutdown writes nothing.
  b->shutdown();
  EXPECT_EQ(processes.records().at(0).written, "exit\n");
}

TEST_F(HelperFakeTest, CommandWritesAreBoundedLikeTheirWaits) {
  // A helper that has stopped reading its input: no command word goes in.
  ChildScript deaf = running();
  deaf.stdin_stalls = true;
  processes.push(deaf);
  DictationBridge b(processes, clock);  // the usual limits
  EXPECT_EQ(b.start(app).error(), kStoppedResponding);
  b.stop();
  b.shutdown();
  const auto rec = processes.records().at(0);
  EXPECT_EQ(rec.write_limits, (std::vector<std::chrono::milliseconds>{5000ms, 3000ms, 300ms}));
  EXPECT_TRUE(rec.killed && rec.waited);
}

TEST_F(HelperFakeTest, ShutdownAbandonsACommandsWriteToAHelperThatStoppedReading) {
  // The command holds the bridge while its word waits to go in; shutdown must not wait for the
  // write's limit (5 s here, in real time) to take the helper away.
  ChildScript deaf = running();
  deaf.stdin_held = true;
  deaf.stdout_held_open = true;  // alive and silent: only its input is stuck
  processes.push(deaf);
  DictationBridge b(processes, clock);  // the usual limits
  ASSERT_TRUE(b.prepare(app).ok());
  auto command = std::async(std::launch::async, [&] { return b.start(app); });
  ASSERT_TRUE(testing::eventually([&] { return processes.records().at(0).write_limits.size() == 1; }));
  b.shutdown();
  // Given up by shutdown, not by its limit.
  EXPECT_EQ(command.get().error(), kClosed);
  const auto rec = processes.records().at(0);
  EXPECT_TRUE(rec.input_cancelled);
  EXPECT_TRUE(rec.written.empty());
  EXPECT_TRUE(rec.killed && rec.waited);
  EXPECT_FALSE(b.helper_id());
}

TEST_F(HelperFakeTest, RestartsKeepNoFinishedReaderThreads) {
  // Each helper has ended by the next prepare, which starts another.
  auto b = bridge();
  const auto before = platform::live_line_readers();
  for (int i = 0; i < 100; ++i) {
    ChildScript ended;
    ended.stdout_data = "{\"type\":\"ready\"}\n";
    processes.push(ended);
    ASSERT_TRUE(b->prepare(app).ok()) << i;
  }
  EXPECT_EQ(processes.records().size(), 100u);
  EXPECT_LE(platform::live_line_readers(), before + 1);
}

}  // namespace
}  // namespace parlowick::dictation
