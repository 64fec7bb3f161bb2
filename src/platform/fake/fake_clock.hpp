#pragma once
// A clock that stands still until something sleeps: each sleep advances it by exactly that much.
// Timed waits end only when the clock is moved past their deadline (advance, or another sleep).
// With held sleeps, a sleep waits for advance() like a timed wait does, so a test can look at
// what happens before the time is up.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.hpp"

namespace parlowick::platform::fake {

class FakeClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(Duration d) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    if (!hold_sleeps_) {
      now_ += d;
      wake_due(lock);
      return;
    }
    const TimePoint end = now_ + d;
    ++waits_begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= end; });
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
    Waiter w{lock.mutex(), &cv, deadline};
    {
      std::lock_guard own(mutex_);
      if (now_ >= deadline) return;
      waiters_.push_back(&w);
      ++waits_begun_;
    }
    changed_.notify_all();
    // `lock` stays held from the registration until the wait releases it: advance() takes that
    // mutex before it notifies, so the wake-up cannot fall between the two.
    cv.wait(lock);
    std::lock_guard own(mutex_);
    std::erase(waiters_, &w);
  }

  void advance(Duration d) {
    std::unique_lock lock(mutex_);
    now_ += d;
    wake_due(lock);
  }
  // From now on sleeps wait for advance() instead of moving the clock themselves.
  void hold_sleeps() {
    std::lock_guard lock(mutex_);
    hold_sleeps_ = true;
  }
  Duration elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - TimePoint{};
  }
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // How many timed waits and held sleeps have begun so far.
  std::uint64_t waits_begun() {
    std::lock_guard lock(mutex_);
    return waits_begun_;
  }
  // Waits (in real time, at most `limit`) until more than `seen` waits have begun.
  bool await_wait(std::uint64_t seen, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waits_begun_ > seen; });
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    TimePoint deadline;
    bool woken = false;
  };

  // Notifies every waiter whose deadline has come, each under its own mutex. A waiter holds its
  // mutex while it registers or unregisters (taking ours), so ours is let go whenever one is busy.
  void wake_due(std::unique_lock<std::mutex>& lock) {
    changed_.notify_all();
    for (;;) {
      bool busy = false;
      for (Waiter* w : waiters_) {
        if (w->woken || w->deadline > now_) continue;
        if (!w->mutex->try_lock()) {
          busy = true;
          continue;
        }
        w->woken = true;
        w->cv->notify_all();
        w->mutex->unlock();
      }
      if (!busy) return;
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{};
  std::vector<Duration> sleeps_;
  std::vector<Waiter*> waiters_;
  std::uint64_t waits_begun_ = 0;
  bool hold_sleeps_ = false;
};

}  // namespace parlowick::platform::fake
