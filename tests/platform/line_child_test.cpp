// The line-speaking child over scripted processes: what reaches its channel, and how it ends.
#include "platform/line_child.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/fake/fake_processes.hpp"

namespace parlowick::platform {
namespace {

using fake::ChildScript;
using fake::FakeProcesses;
using Lines = LineChild<std::string>;

std::unique_ptr<Lines> adopt(FakeProcesses& processes, ChildScript script) {
  processes.push(std::move(script));
  auto started = processes.start({"/helper", {}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  EXPECT_TRUE(started.ok());
  auto child = Lines::adopt(
      std::move(started).value(), [](std::string& line, util::Sender<std::string>& out) { return out.send(line); },
      [](util::Sender<std::string>& out) { out.send("(end)"); });
  EXPECT_TRUE(child.ok());
  return child.ok() ? std::move(child).value() : nullptr;
}

std::vector<std::string> drain(Lines& child) {
  std::vector<std::string> out;
  SteadyClock clock;
  for (int i = 0; i < 100; ++i) {
    auto r = child.lines().recv_until(clock, clock.now() + std::chrono::seconds(20));
    if (!r.value) break;
    out.push_back(*r.value);
  }
  return out;
}

std::string drain_one(Lines& child) {
  SteadyClock clock;
  auto r = child.lines().recv_until(clock, clock.now() + std::chrono::seconds(20));
  return r.value.value_or("<nothing>");
}

TEST(LineChild, LinesUntilOneIsNotUtf8ThenTheEnd) {
  FakeProcesses processes;
  ChildScript s;
  s.stdout_data = "one\r\ntwo\n\xff\nthree\n";
  auto child = adopt(processes, s);
  ASSERT_TRUE(child);
  EXPECT_EQ(drain(*child), (std::vector<std::string>{"one", "two", "(end)"}));
  EXPECT_TRUE(child->lines().disconnected());
  ASSERT_TRUE(child->input());
  EXPECT_TRUE(child->input()->write_all("start\n").ok());
  EXPECT_EQ(processes.records().at(0).written, "start\n");
}

TEST(LineChild, DroppingEndsARunningChildAndJoinsItsReader) {
  const auto before = live_line_readers();
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running);
    FakeProcesses processes;
    ChildScript s;
    s.runs_until_killed = running;
    auto child = adopt(processes, s);
    ASSERT_TRUE(child);
    EXPECT_EQ(live_line_readers(), before + 1);
    child.reset();
    EXPECT_EQ(live_line_readers(), before);
    const auto rec = processes.records().at(0);
    EXPECT_EQ(rec.killed, running);  // one that has ended is only reaped
    EXPECT_TRUE(rec.group_ended);    // and what it left running in its group is ended
    EXPECT_TRUE(rec.waited);
  }
}

// Whether `work` ends within `limit`; when it does not, it is left behind on its thread.
bool ends_within(std::function<void()> work, std::chrono::milliseconds limit) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)] {
    work();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  return state->changed.wait_for(lock, limit, [&] { return state->done; });
}

TEST(LineChild, DroppingDoesNotWaitForWhateverStillHoldsTheOutput) {
  // The child has ended, or runs on, and something it started still holds its output open.
  const auto before = live_line_readers();
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running);
    FakeProcesses processes;
    ChildScript s;
    s.runs_until_killed = running;
    s.stdout_data = "ready\n";
    s.stdout_held_open = true;
    auto child = adopt(processes, s);
    ASSERT_TRUE(child);
    ASSERT_EQ(drain_one(*child), "ready");
    auto* dropped = child.release();
    ASSERT_TRUE(ends_within([dropped] { delete dropped; }, std::chrono::seconds(10)));
    EXPECT_EQ(live_line_readers(), before);
    EXPECT_TRUE(processes.records().at(0).group_ended);
  }
}

TEST(LineChild, AChildWithoutOutputIsRefusedAndEnded) {
  FakeProcesses processes;
  ChildScript s;
  s.runs_until_killed = true;
  s.no_stdout = true;
  processes.push(s);
  auto started = processes.start({"/helper", {}, {}, Stdio::Pipe, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(started.ok());
  auto child = Lines::adopt(std::move(started).value(), [](std::string&, util::Sender<std::string>&) { return true; });
  EXPECT_FALSE(child.ok());
  const auto rec = processes.records().at(0);
  EXPECT_TRUE(rec.killed && rec.waited);
}

}  // namespace
}  // namespace parlowick::platform
