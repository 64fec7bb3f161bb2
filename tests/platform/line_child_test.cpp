// The line-speaking child over scripted processes: what reaches its channel, and how it ends.
#include "platform/line_child.hpp"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(rec.waited);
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
