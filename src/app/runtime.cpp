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
// arrives, no thread is idle and the pool is below its upper number, and let a thread end after it
// has been idle for a while. Threads are detached; shutdown waits until every one of them has left
// the loop.
class Runtime::Pool {
 public:
  Pool(std::size_t size, bool growing, std::size_t max = 0) : growing_(growing), max_(std::max(max, size)) {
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
    if (growing_ && idle_ < queue_.size() && live_ < max_) {
      try {
        start_thread_locked();
      } catch (...) {
        // The threads there are will take it in turn; with none, it can never run.
        if (live_ > 0) {
          lock.unlock();
          wake_.notify_one();
          return;
        }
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

  std::size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  void start_thread_locked() {
    std::thread([this] { loop(); }).detach();
    ++live_;
    peak_ = std::max(peak_, live_);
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
  const std::size_t max_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable exited_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

thread_local Runtime::Pool* Runtime::Pool::current_pool = nullptr;

// Jobs of one family: at most `limit` of them hold a pool thread at once. A lane's pool job runs
// the jobs that waited meanwhile one after the other before it gives its thread back, so a lane of
// one runs its jobs strictly in the order they came.
class Runtime::Lane {
 public:
  Lane(Pool& pool, std::size_t limit) : pool_(pool), limit_(std::max<std::size_t>(limit, 1)) {}

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      drop(job);
      return;
    }
    if (running_ >= limit_) {
      waiting_.push_back(std::move(job));
      return;
    }
    ++running_;
    lock.unlock();
    auto first = std::make_shared<Job>(std::move(job));
    pool_.submit(Job{[this, first] { run_from(std::move(*first)); },
                     [this, first] {
                       drop(*first);
                       // The pool is going away: nothing of this lane will run any more.
                       shutdown();
                       std::lock_guard relock(mutex_);
                       --running_;
                     }});
  }

  void shutdown() {
    std::deque<Job> unrun;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      unrun.swap(waiting_);
    }
    for (auto& job : unrun) drop(job);
  }

 private:
  void run_from(Job job) {
    for (;;) {
      run_guarded(job);
      job = Job{};  // release what the job captured before the next one runs
      std::lock_guard lock(mutex_);
      if (stopping_ || waiting_.empty()) {
        --running_;
        return;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  Pool& pool_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::deque<Job> waiting_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads) {
  if (workers == 0) workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  workers_ = std::make_unique<Pool>(workers, false);
  blocking_ = std::make_unique<Pool>(0, true, std::max<std::size_t>(max_blocking_threads, 1));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Job job) { workers_->submit(std::move(job)); }

void Runtime::spawn_blocking(Job job) { blocking_->submit(std::move(job)); }

Runtime::Lane& Runtime::make_lane(std::size_t limit) {
  std::lock_guard lock(lanes_mutex_);
  lanes_.push_back(std::make_unique<Lane>(*blocking_, limit));
  return *lanes_.back();
}

void Runtime::spawn_blocking(Lane& lane, Job job) { lane.submit(std::move(job)); }

void Runtime::shutdown() {
  {
    std::lock_guard lock(lanes_mutex_);
    for (auto& lane : lanes_) lane->shutdown();
  }
  workers_->shutdown();
  blocking_->shutdown();
}

std::size_t Runtime::blocking_threads() const { return blocking_->size(); }

std::size_t Runtime::idle_blocking_threads() const { return blocking_->idle(); }

std::size_t Runtime::peak_blocking_threads() const { return blocking_->peak(); }

}  // namespace parlowick::app
