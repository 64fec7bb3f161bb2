#pragma once
// The command runtime: a fixed set of worker threads for command tasks, and a blocking pool that
// starts another thread whenever no idle one is free, so two blocking jobs never wait on each other.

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

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker thread.
  void spawn(Job job);
  // Runs a job on the blocking pool, on an idle pool thread or a new one.
  void spawn_blocking(Job job);

  // Stops taking work; queued jobs are dropped (their `dropped` runs) and threads are joined.
  void shutdown();

  std::size_t blocking_threads() const;
  std::size_t idle_blocking_threads() const;

 private:
  class Pool;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace parlowick::app
