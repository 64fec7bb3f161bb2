#include "app/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace parlowick::app {

namespace {

void run_guarded(Job& job) {
  try {
    job.run();
  } catch (...) {
    // A job reports its own outcome; one that throws past that has nothing left to report to.
  }
}

void drop(Job& job) {
  if (!job.dropped) return;
  try {
    job.dropped();
  } catch (...) {
  }
}

}  // namespace

// A thread pool. Fixed pools keep their threads; growing pools add a thread whenever a job
// arrives and no thread is idle, and let a thread end after it has been idle for a while.
// Threads are detached; shutdown waits until every one of them has left the loop.
class Runtime::Pool {
 public:
  Pool(std::size_t size, bool growing) : growing_(growing) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < size; ++i) start_thread_locked();
  }

  ~Pool() { shutdown(); }

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      drop(job);
      return;
    }
    queue_.push_back(std::move(job));
    if (growing_ && idle_ < queue_.size()) {
      try {
        start_thread_locked();
      } catch (...) {
        // No thread could be started, so this job cannot run.
        Job unrun = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        drop(unrun);
        return;
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

  void shutdown() {
    std::deque<Job> unrun;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      unrun.swap(queue_);
    }
    wake_.notify_all();
    for (auto& job : unrun) drop(job);
    std::unique_lock lock(mutex_);
    // A pool thread that shuts its own pool down cannot wait for itself.
    const std::size_t self = current_pool == this ? 1 : 0;
    exited_.wait(lock, [&] { return live_ == self; });
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

  std::size_t idle() const {
    std::lock_guard lock(mutex_);
    return idle_;
  }

 private:
  void start_thread_locked() {
    std::thread([this] { loop(); }).detach();
    ++live_;
  }

  void loop() {
    current_pool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || (!woke && growing_)) break;
      if (!woke) continue;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(job);
      job = Job{};  // release what the job captured before taking the lock again
      lock.lock();
    }
    --live_;
    exited_.notify_all();
  }

  static thread_local Pool* current_pool;

  const bool growing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable exited_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

thread_local Runtime::Pool* Runtime::Pool::current_pool = nullptr;

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  workers_ = std::make_unique<Pool>(workers, false);
  blocking_ = std::make_unique<Pool>(0, true);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Job job) { workers_->submit(std::move(job)); }

void Runtime::spawn_blocking(Job job) { blocking_->submit(std::move(job)); }

void Runtime::shutdown() {
  workers_->shutdown();
  blocking_->shutdown();
}

std::size_t Runtime::blocking_threads() const { return blocking_->size(); }

std::size_t Runtime::idle_blocking_threads() const { return blocking_->idle(); }

}  // namespace parlowick::app
