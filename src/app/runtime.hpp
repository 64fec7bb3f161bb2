#pragma once
// The command runtime: a fixed set of worker threads for command tasks, and a blocking pool with an
// upper number of threads. Blocking work reaches the pool through lanes: each lane runs at most a
// few of its jobs at once and keeps the rest waiting in order, so a flood of one family's calls
// never takes the threads another family needs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace parlowick::app {

// A unit of work that is told when it will never run.
struct Job {
  std::function<void()> run;
  std::function<void()> dropped;  // called instead of run when the job is discarded unrun
};

// A few dozen: far more than the lanes ever run at once, few enough that a flood of calls can
// never turn into thousands of threads.
inline constexpr std::size_t kMaxBlockingThreads = 32;

class Runtime {
 public:
  class Lane;

  explicit Runtime(std::size_t workers = 0, std::size_t max_blocking_threads = kMaxBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker thread.
  void spawn(Job job);
  // Runs a job on the blocking pool: on an idle pool thread, a new one while the pool is below its
  // upper number, else as soon as a thread is free, in the order the jobs came.
  void spawn_blocking(Job job);
  // A lane that runs at most `limit` (at least 1) of its jobs on the blocking pool at once, in the
  // order they came; with 1, one after the other. It lives as long as the runtime.
  Lane& make_lane(std::size_t limit);
  // Runs a job on a lane of this runtime.
  void spawn_blocking(Lane& lane, Job job);

  // Stops taking work; queued jobs (also those waiting in lanes) are dropped (their `dropped`
  // runs) and threads are joined.
  void shutdown();

  std::size_t blocking_threads() const;
  std::size_t idle_blocking_threads() const;
  // The most blocking threads that were ever alive at once.
  std::size_t peak_blocking_threads() const;

 private:
  class Pool;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
  std::mutex lanes_mutex_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace parlowick::app
