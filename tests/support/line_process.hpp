#pragma once
// A child program spoken to through its standard input, line by line, whose output lines are read
// on a thread of their own and kept with the moment each arrived. It runs in a process group of its
// own with extra environment settings, dies with the test program, and is killed when dropped: a
// test that fails never leaves it running, and no wait on it is without a limit.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace parlowick::testing {

class LineProcess {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point at;
    std::string text;
  };

  // Starts `argv` (argv[0] a path) with `env` set over this process's environment. Standard error
  // goes to /dev/null.
  LineProcess(const std::vector<std::string>& argv, const Environment& env);
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  bool started() const { return pid_ > 0 || exited_; }
  pid_t pid() const { return pid_; }

  // Writes `word` and a line feed; false when the child no longer takes input (or not within 2 s).
  bool send(const std::string& word);
  // Closes the child's input: the end of its input.
  void close_input();

  // Every line so far.
  std::vector<Line> lines() const;
  std::size_t count() const;
  // Waits until `done` holds for the lines so far, the output ends, or `limit` passes; whether it held.
  bool wait_for(const std::function<bool(const std::vector<Line>&)>& done, std::chrono::milliseconds limit);
  // Waits for a line, from the `from`th on, equal to `text`; its index.
  std::optional<std::size_t> wait_for_line(const std::string& text, std::chrono::milliseconds limit,
                                           std::size_t from = 0);
  // Whether the output has ended (the child closed it or ended).
  bool output_ended() const;

  // Waits at most `limit` for the child to end by itself; its exit code (-1 for a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Kills the child's process group and reaps it.
  void kill();
  // The child's user and system CPU time in seconds: so far while it runs, in all once wait_exit
  // has seen it end; none after kill() or when it cannot be read.
  std::optional<double> cpu_seconds() const;

 private:
  void read_loop(int fd);
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  std::optional<double> cpu_at_exit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace parlowick::testing
