// The real WindowsDictation.exe as a child with piped streams: it answers "start" with listening
// (where Windows has a recogniser and a microphone) or with an error the user can read, and
// "exit" or the end of its input end it with code 0. Every wait has a deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "dictation/helper_bridge.hpp"
#include "dictation/helper_message.hpp"
#include "platform/clock.hpp"
#include "platform/line_child.hpp"
#include "platform/processes.hpp"
#include "support/speech_support.hpp"
#include "support/wait.hpp"
#include "util/channel.hpp"
#include "util/json_writer.hpp"

namespace parlowick::dictation {
namespace {

using namespace std::chrono_literals;

// Far above what each answer takes: a recogniser may load for seconds.
constexpr auto kAnswerLimit = 20s;
constexpr auto kExitLimit = 10s;

class Helper {
 public:
  Helper() {
    platform::ProcessOptions o;
    o.program = WINDOWS_DICTATION;
    o.stdin_mode = platform::Stdio::Pipe;
    o.stdout_mode = platform::Stdio::Pipe;
    auto started = processes_->start(o);
    if (!started.ok()) {
      ADD_FAILURE() << started.error();
      return;
    }
    child_ = std::move(started).value();
    input_ = child_->take_stdin();
    auto [sender, receiver] = util::make_channel<std::string>();
    lines_ = std::move(receiver);
    reader_ = std::thread([output = child_->take_stdout(), out = std::move(sender)]() mutable {
      platform::read_utf8_lines(*output, [&](std::string& line) {
        out.send(line);
        return true;
      });
      out.close();
    });
  }
  ~Helper() {
    input_.reset();
    if (child_) {
      auto ended = child_->try_wait();
      if (!ended.ok() || !ended.value()) (void)child_->kill();
      (void)child_->wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  bool running() const { return child_ != nullptr; }
  void send(const std::string& word) { ASSERT_TRUE(input_->write_all_for(word + "\n", kAnswerLimit).ok()) << word; }
  void close_input() { input_.reset(); }

  // The next message; none when the helper said nothing in time or closed its output.
  std::optional<HelperMessage> next() {
    auto r = lines_.recv_until(clock_, clock_.now() + kAnswerLimit);
    if (r.status != util::Receiver<std::string>::Status::Value) return std::nullopt;
    auto m = decode_helper_message(*r.value);
    EXPECT_TRUE(m.has_value()) << "not a helper message: " << *r.value;
    return m;
  }
  // The next message that is not a level or speech line.
  std::optional<HelperMessage> next_answer() {
    for (int i = 0; i < 10000; ++i) {
      auto m = next();
      if (!m || (m->type != "level" && m->type != "speech")) return m;
    }
    return std::nullopt;
  }

  std::optional<int> exit_code() {
    auto r = child_->wait_for(kExitLimit);
    if (!r.ok()) return std::nullopt;
    return r.value();
  }

 private:
  std::unique_ptr<platform::Processes> processes_ = platform::make_processes();
  platform::SteadyClock clock_;
  std::unique_ptr<platform::Child> child_;
  std::unique_ptr<platform::PipeWriter> input_;
  util::Receiver<std::string> lines_;
  std::thread reader_;
};

// An error from the helper is one of its sentences for the user, not a bare code.
void expect_user_error(const HelperMessage& m) {
  ASSERT_TRUE(m.message.has_value());
  const std::string& t = *m.message;
  const bool known = t.starts_with("Windows speech recognition ") || t.starts_with("Windows has no offline ") ||
                     t.starts_with("No microphone ") || t.starts_with("The microphone ") ||
                     t.starts_with("Microphone access ");
  EXPECT_TRUE(known) << t;
  EXPECT_TRUE(t.ends_with(".")) << t;
}

// Where this system cannot listen, start answers with an error and the helper stays usable.
TEST(WindowsDictationExe, StartAnswersAndExitEndsIt) {
  Helper h;
  ASSERT_TRUE(h.running());
  auto ready = h.next();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->type, "ready");

  h.send("start");
  auto answer = h.next_answer();
  ASSERT_TRUE(answer) << "no answer to start";
  if (answer->type == "error") {
    expect_user_error(*answer);
    std::printf("start answered: %s\n", answer->message->c_str());
    // Still there: a stop while idle is answered at once, and a second start answers again.
    h.send("stop");
    auto stopped = h.next_answer();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->type, "stopped");
    h.send("start");
    auto again = h.next_answer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, "error");
  } else {
    EXPECT_EQ(answer->type, "listening");
    std::printf("start answered: listening\n");
    h.send("stop");
    auto stopped = h.next_answer();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->type, "stopped");
  }
  h.send("exit");
  EXPECT_EQ(h.exit_code(), 0);
  EXPECT_FALSE(h.next()) << "nothing after exit";
}

TEST(WindowsDictationExe, EndOfInputEndsIt) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "after start" : "idle");
    Helper h;
    ASSERT_TRUE(h.running());
    auto ready = h.next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->type, "ready");
    if (started) {
      h.send("start");
      ASSERT_TRUE(h.next_answer());
    }
    h.close_input();
    EXPECT_EQ(h.exit_code(), 0);
  }
}

TEST(WindowsDictationExe, ExitRightAfterStart) {
  Helper h;
  ASSERT_TRUE(h.running());
  ASSERT_TRUE(h.next());
  // Both words at once: the exit is taken after start's answer, whatever that is.
  h.send("start\nexit");
  EXPECT_EQ(h.exit_code(), 0);
}

// The program's bridge on the real helper in a resources folder: start's failure is the helper's
// sentence, which the page also gets as native-speech-error.
TEST(WindowsDictationExe, TheBridgeTellsItsAnswer) {
  testing::TempFolder root("sapi-helper");
  const auto resources = root.path() / "R" / "resources";
  std::filesystem::create_directories(resources);
  std::filesystem::copy_file(WINDOWS_DICTATION, resources / helper_file_name());
  testing::RecordingApp app;
  app.resource = root.path() / "R";
  auto processes = platform::make_processes();
  platform::SteadyClock clock;
  {
    DictationBridge bridge(*processes, clock);
    ASSERT_TRUE(bridge.prepare(app).ok());
    auto started = bridge.start(app);
    if (started.ok()) {
      bridge.stop();
    } else {
      HelperMessage m;
      m.message = started.error();
      expect_user_error(m);
      // The reader hands start its answer before it tells the page: the event may come a moment later.
      EXPECT_TRUE(testing::wait_until([&] { return !app.events().empty(); }, 5s));
      EXPECT_EQ(app.events(), (std::vector<testing::Event>{{"native-speech-error", json::quote(started.error())}}));
    }
    const auto id = bridge.helper_id();
    ASSERT_TRUE(id);
    bridge.shutdown();
    EXPECT_FALSE(bridge.helper_id());
  }
}

}  // namespace
}  // namespace parlowick::dictation
