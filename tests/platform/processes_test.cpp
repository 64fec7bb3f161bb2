#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/line_child.hpp"
#include "support/wait.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/child_job.hpp"
#else
#include <signal.h>
#endif

namespace parlowick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path child_program() { return fs::path(PROC_CHILD); }

// The system's processes, one for the whole test program.
Processes& processes() {
  static const std::unique_ptr<Processes> system = make_processes();
  return *system;
}

std::string read_all(PipeReader& r) {
  std::string out;
  char buffer[8192];
  for (;;) {
    auto n = r.read(buffer);
    if (!n.ok() || *n == 0) return out;
    out.append(buffer, *n);
  }
}

// Reads a pipe to its end on a thread of its own, so that a test whose child never closes the
// pipe fails after the limit instead of hanging. A reader still blocked then is left behind.
class BackgroundRead {
 public:
  explicit BackgroundRead(std::unique_ptr<PipeReader> reader) : state_(std::make_shared<State>()) {
    std::thread([state = state_, r = std::move(reader)] {
      std::string got = r ? read_all(*r) : std::string();
      std::lock_guard lock(state->mutex);
      state->text = std::move(got);
      state->done = true;
      state->changed.notify_all();
    }).detach();
  }
  // The whole text, or nothing when the pipe is still open after the limit.
  std::optional<std::string> take(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->done; })) return std::nullopt;
    return std::move(state_->text);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::string text;
  };
  std::shared_ptr<State> state_;
};

// Reads a reader that someone else may cancel.
class SharedReader final : public PipeReader {
 public:
  explicit SharedReader(std::shared_ptr<PipeReader> r) : r_(std::move(r)) {}
  Result<std::size_t> read(std::span<char> buffer) override { return r_->read(buffer); }
  void cancel() override { r_->cancel(); }

 private:
  std::shared_ptr<PipeReader> r_;
};

std::string read_within(std::unique_ptr<PipeReader> reader) {
  auto text = BackgroundRead(std::move(reader)).take();
  EXPECT_TRUE(text) << "the pipe was still open after 30 s";
  return text.value_or("<still open>");
}

std::unique_ptr<Child> start_ok(ProcessOptions options) {
  auto child = processes().start(options);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return child.ok() ? std::move(child).value() : nullptr;
}

TEST(Processes, PipesStdinThroughToStdout) {
  auto child = start_ok({child_program(), {"cat"}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(child);
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(child->take_stdin());   // taken once
  EXPECT_FALSE(child->take_stderr());  // not piped
  const std::string payload = std::string("line one\nzwei \xC3\xBC\r\n") + std::string(100000, 'z');
  BackgroundRead got(std::move(out));  // the child's output pipe must not fill up
  EXPECT_TRUE(in->write_all_for(payload, 60s).ok());
  in.reset();  // the end of its input
  EXPECT_EQ(got.take(), payload);
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(Processes, TimedWritesGiveUpOnlyWhenTheChildStopsReading) {
  struct Case {
    std::vector<std::string> args;
    bool done;
  };
  // More than a pipe holds: a child that reads takes it all, one that never reads leaves it half-way.
  const std::string payload(1 << 20, 'p');
  for (const auto& c : {Case{{"cat"}, true}, Case{{"sleep", "60000"}, false}}) {
    SCOPED_TRACE(c.args[0]);
    auto child = start_ok({child_program(), c.args, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
    ASSERT_TRUE(child);
    auto in = child->take_stdin();
    BackgroundRead got(child->take_stdout());
    const Status s = in->write_all_for(payload, c.done ? 60s : 300ms);
    EXPECT_EQ(s.ok(), c.done);
    if (!c.done) {
      EXPECT_EQ(s.error(), kWriteTimedOut);
      EXPECT_TRUE(child->kill().ok());
    }
    in.reset();
    EXPECT_EQ(got.take().value_or("<still open>").size(), c.done ? payload.size() : 0u);
    EXPECT_TRUE(child->wait_for(30s).value());
  }
}

TEST(Processes, ExitCodeAndStandardError) {
  auto child = start_ok({child_program(), {"stderr", "it broke", "7"}, {}, Stdio::Null, Stdio::Null, Stdio::Pipe});
  ASSERT_TRUE(child);
  auto err = child->take_stderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(read_within(std::move(err)), "it broke");
  EXPECT_EQ(child->wait().value(), 7);
  // Once ended, every question gives the same answer and kill leaves it alone.
  EXPECT_EQ(child->try_wait().value(), std::optional<int>(7));
  EXPECT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait().value(), 7);
}

TEST(Processes, ArgumentsArriveWholeAndWorkingFolderIsSet) {
  const fs::path dir = fs::temp_directory_path() / "parlowick proc test";
  fs::create_directories(dir);
  const std::vector<std::string> args = {
      "args", "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\"q", "tab\there"};
  auto child = start_ok({child_program(), args, dir, Stdio::Null, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += "[" + args[i] + "]\n";
  EXPECT_EQ(read_within(std::move(out)), expected);
  EXPECT_EQ(child->wait().value(), 0);

  auto cwd = start_ok({child_program(), {"cwd"}, dir, Stdio::Null, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(cwd);
  auto cwd_out = cwd->take_stdout();
  EXPECT_TRUE(fs::equivalent(fs::path(read_within(std::move(cwd_out))), dir));
  EXPECT_EQ(cwd->wait().value(), 0);
  fs::remove_all(dir);
}

TEST(Processes, TryWaitKillAndWait) {
  auto child = start_ok({child_program(), {"sleep", "60000"}, {}, Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  EXPECT_EQ(child->wait_for(20ms).value(), std::nullopt);
  ASSERT_TRUE(child->kill().ok());
  const int code = child->wait().value();
  EXPECT_NE(code, 0);
  EXPECT_TRUE(child->kill().ok());  // reaped: not signalled again
  EXPECT_EQ(child->try_wait().value(), std::optional<int>(code));
}

// A child killed at any moment of its start, even before its own code runs, closes the pipes it
// was given: a reader of its output sees the end instead of waiting for ever.
TEST(Processes, KillingAChildAtAnyPointOfItsStartClosesItsPipes) {
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i));
    auto child = start_ok({child_program(), {"sleep", "60000"}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(child);
    auto in = child->take_stdin();
    BackgroundRead out(child->take_stdout());
    BackgroundRead err(child->take_stderr());
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 ? i % 40 : 0));
    ASSERT_TRUE(child->kill().ok());
    in.reset();
    ASSERT_TRUE(child->wait_for(30s).value());
    ASSERT_EQ(out.take(), "");
    ASSERT_EQ(err.take(), "");
  }
}

TEST(Processes, WaitForReturnsWhenTheChildEnds) {
  auto child = start_ok({child_program(), {"sleep", "50"}, {}, Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait_for(60s).value(), std::optional<int>(0));
}

TEST(Processes, StartFailuresCarryTheSystemText) {
  const fs::path dir = fs::temp_directory_path() / "parlowick-proc-fail";
  fs::create_directories(dir);
  const fs::path missing = dir / (std::string("nothing-here") + std::string(kProgramSuffix));
  auto r = processes().start({missing, {}, {}, Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_EQ(r.error().back(), ')');

  const fs::path junk = dir / (std::string("junk") + std::string(kProgramSuffix));
  std::ofstream(junk) << "this is not a program\n";
  fs::permissions(junk, fs::perms::owner_all);
  auto j = processes().start({junk, {}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  ASSERT_FALSE(j.ok());
  EXPECT_NE(j.error().find(" (os error "), std::string::npos) << j.error();
  fs::remove_all(dir);
}

// A child started while another's input pipe is open must not hold that pipe: the first child
// sees the end of its input as soon as we close our end.
TEST(Processes, PipeEndsDoNotLeakIntoLaterChildren) {
  auto first = start_ok({child_program(), {"cat"}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(first);
  auto in = first->take_stdin();
  auto out = first->take_stdout();
  auto second = start_ok({child_program(), {"sleep", "60000"}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(second);
  ASSERT_TRUE(in->write_all("x").ok());
  in.reset();
  EXPECT_EQ(read_within(std::move(out)), "x");
  EXPECT_EQ(first->wait_for(30s).value(), std::optional<int>(0));
  EXPECT_EQ(second->try_wait().value(), std::nullopt);
  ASSERT_TRUE(second->kill().ok());
  (void)second->wait();
}

TEST(Processes, WritingToAGoneChildFailsInsteadOfKillingUs) {
  auto child = start_ok({child_program(), {"stderr", "", "0"}, {}, Stdio::Pipe, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(child);
  auto in = child->take_stdin();
  ASSERT_EQ(child->wait().value(), 0);
  Status s = ok();
  for (int i = 0; i < 64 && s.ok(); ++i) s = in->write_all(std::string(65536, 'a'));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find(" (os error "), std::string::npos) << s.error();
}

// Whether the process `pid` (not ours to reap) has ended.
bool gone(std::uint64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && (text.compare(close, 3, ") Z") == 0 || text.compare(close, 3, ") X") == 0);
#endif
}

void end_process(std::uint64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  TerminateProcess(h, 9);
  CloseHandle(h);
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// The first line of a pipe, read on a thread that is cancelled after `limit`; empty when none came.
std::string first_line(PipeReader& pipe, std::chrono::milliseconds limit = 20s) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string line;
  bool done = false;
  std::thread reader([&] {
    char c = 0;
    std::string got;
    for (;;) {
      auto n = pipe.read({&c, 1});
      if (!n.ok() || *n == 0 || c == '\n') break;
      got += c;
    }
    std::lock_guard lock(mutex);
    line = (c == '\n') ? got : std::string();
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return done; });
  }
  pipe.cancel();
  reader.join();
  return line;
}

TEST(Processes, ACancelledReadAnswersTheEndAtOnce) {
  auto child = start_ok({child_program(), {"sleep", "60000"}, {}, Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(child);
  // Cancelled while a read waits in another thread: it returns, and so does every later read.
  std::shared_ptr<PipeReader> out = child->take_stdout();
  BackgroundRead waiting(std::make_unique<SharedReader>(out));
  std::this_thread::sleep_for(100ms);  // most likely waiting by now; either way it must end
  out->cancel();
  EXPECT_EQ(waiting.take(10s), "");
  char buffer[16];
  EXPECT_EQ(out->read(buffer).value(), 0u);
  // Cancelled before any read.
  auto err = child->take_stderr();
  err->cancel();
  EXPECT_EQ(err->read(buffer).value(), 0u);
  EXPECT_EQ(child->try_wait().value(), std::nullopt);  // the child itself is left alone
  ASSERT_TRUE(child->kill().ok());
  EXPECT_TRUE(child->wait_for(30s).value());
}

TEST(Processes, ACancelledWriteGivesUpAtOnce) {
  auto child = start_ok({child_program(), {"sleep", "60000"}, {}, Stdio::Pipe, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(child);
  // More than a pipe holds, without a time limit, to a child that never reads: only cancel() can
  // end the write, from another thread.
  std::shared_ptr<PipeWriter> in = child->take_stdin();
  auto writing = std::async(std::launch::async, [in] { return in->write_all(std::string(1 << 20, 'w')); });
  std::this_thread::sleep_for(100ms);  // most likely waiting by now; either way it must end
  in->cancel();
  const bool ended = writing.wait_for(30s) == std::future_status::ready;
  if (!ended) (void)child->kill();  // the pipe breaks, so the write and the test end all the same
  ASSERT_TRUE(ended) << "the write went on after cancel()";
  EXPECT_EQ(writing.get().error(), kWriteCancelled);
  // Every later write fails at once too, however small.
  EXPECT_EQ(in->write_all_for("x", 60s).error(), kWriteCancelled);
  EXPECT_EQ(child->try_wait().value(), std::nullopt);  // the child itself is left alone
  ASSERT_TRUE(child->kill().ok());
  EXPECT_TRUE(child->wait_for(30s).value());
}

// A child that left a process of its own holding its output (30 s here): kill() ends that one too,
// and a reader sees the end of the output at once, not when the other process ends.
TEST(Processes, KillEndsWhatTheChildStartedAndItsPipesClose) {
  for (const std::string then : {"wait", "exit"}) {
    SCOPED_TRACE(then);
    auto child = start_ok({child_program(), {"holder", "30000", then}, {}, Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    const std::string holder = first_line(*out);
    ASSERT_FALSE(holder.empty());
    if (then == "exit") {
      EXPECT_EQ(child->wait_for(30s).value(), std::optional<int>(0));
    }
    ASSERT_TRUE(child->kill().ok());
    BackgroundRead rest(std::move(out));
    BackgroundRead err(child->take_stderr());
    EXPECT_EQ(rest.take(10s).value_or("<still open>"), "");
    EXPECT_EQ(err.take(10s).value_or("<still open>"), "");
    EXPECT_TRUE(testing::wait_until([&] { return gone(std::stoull(holder)); }));
    // Ended by itself, it keeps its own exit code.
    const auto code = child->wait_for(30s).value();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code == 0, then == "exit");
  }
}

// Dropping a child that answers in lines never waits for whatever still holds its output: a
// process it left in its group (ended with it), or one that left the group (Linux: setsid).
TEST(LineChildProcesses, DroppingDoesNotWaitForWhateverHoldsTheOutput) {
  struct Case {
    std::string name;
    ProcessOptions options;
    bool escapes;  // the holder outlives the drop
  };
  std::vector<Case> cases = {
      {"running", {child_program(), {"holder", "30000", "wait"}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe}, false},
      {"ended", {child_program(), {"holder", "30000", "exit"}, {}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe}, false},
  };
#ifndef _WIN32
  // A helper that writes an error line, then sleeps (the reported fault); one whose child left the group.
  cases.push_back({"sleeping helper",
                   {"/bin/sh", {"-c", "sleep 30 & echo $!; echo 'error: no microphone'; wait"}, {}, Stdio::Pipe,
                    Stdio::Pipe, Stdio::Null},
                   false});
  cases.push_back({"escaped",
                   {"/bin/sh", {"-c", "setsid sh -c 'echo $$; exec sleep 30' & exec sleep 60"}, {}, Stdio::Pipe, Stdio::Pipe,
                    Stdio::Null},
                   true});
#endif
  const auto before = live_line_readers();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start_ok(c.options);
    ASSERT_TRUE(started);
    auto child = LineChild<std::string>::adopt(std::move(started), [](std::string& line, util::Sender<std::string>& out) {
      return out.send(line);
    });
    ASSERT_TRUE(child.ok());
    SteadyClock clock;
    auto first = child.value()->lines().recv_until(clock, clock.now() + 20s);
    ASSERT_TRUE(first.value);
    const auto holder = std::stoull(*first.value);
    const auto dropped_at = std::chrono::steady_clock::now();
    child.value().reset();
    // The fault waited for the holder's 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 10s);
    EXPECT_EQ(live_line_readers(), before);
    if (c.escapes) {
      EXPECT_FALSE(gone(holder));
      end_process(holder);
    }
    EXPECT_TRUE(testing::wait_until([&] { return gone(holder); }));
  }
}

#ifdef _WIN32
BOOL WINAPI refuse_job_information(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// A child's job ends what runs in it when its last handle closes: letting the child go must never
// close it while that limit is still set and something still runs in it.
TEST(ChildJob, LettingGoNeverEndsWhatStillRuns) {
  struct Case {
    const char* name;
    bool limit_cleared;  // else clearing the limit fails
    bool child_runs;
    bool closed;
  };
  const Case cases[] = {
      {"limit cleared", true, true, true},
      {"limit kept, child running", false, true, false},
      {"limit kept, child ended", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));
    std::wstring line = L"\"" + child_program().wstring() + L"\" sleep 60000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | DETACHED_PROCESS,
                               nullptr, nullptr, &si, &pi));
    ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    if (!c.child_runs) {
      TerminateProcess(pi.hProcess, 3);
      ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    }

    EXPECT_EQ(win::let_job_go(job, c.limit_cleared ? SetInformationJobObject : refuse_job_information), c.closed);
    DWORD flags = 0;
    EXPECT_EQ(GetHandleInformation(job, &flags) != FALSE, !c.closed);  // a handle left open is still ours
    if (c.child_runs) {
      EXPECT_EQ(WaitForSingleObject(pi.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child was ended";
    }
    if (!c.closed) {
      // It was right to keep it: closing it now ends the child.
      CloseHandle(job);
      EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    }
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
  }
}
#endif

TEST(Processes, PrivateTempFolderExists) {
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_TRUE(fs::is_directory(*dir));
#ifndef _WIN32
  EXPECT_EQ(fs::status(*dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

}  // namespace
}  // namespace parlowick::platform
