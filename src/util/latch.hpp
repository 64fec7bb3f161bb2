#pragma once
// A single-use countdown latch on a mutex and a condition variable, for threads that must meet.
// Use it instead of std::latch: in the Windows build (mingw-w64's GCC 12 library) std::latch, like
// std::barrier, the std semaphores and std::atomic::wait, reads the counter outside its lock, can
// miss the wake-up and then waits forever.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace parlowick {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mutex_);
    arrive_locked(n);
  }

  bool try_wait() const {
    std::lock_guard lock(mutex_);
    return count_ <= 0;
  }

  void wait() const {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }

  void arrive_and_wait(std::ptrdiff_t n = 1) {
    std::unique_lock lock(mutex_);
    arrive_locked(n);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  // Notifies under the lock, so a waiter that wakes and destroys the latch never races the notify.
  void arrive_locked(std::ptrdiff_t n) {
    count_ -= n;
    if (count_ <= 0) reached_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace parlowick
