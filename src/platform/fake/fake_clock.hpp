#pragma once
// A clock that stands still until something sleeps: each sleep advances it by exactly that much.

#include <atomic>
#include <mutex>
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
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    now_ += d;
  }
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  Duration elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - TimePoint{};
  }
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  TimePoint now_{};
  std::vector<Duration> sleeps_;
};

}  // namespace parlowick::platform::fake
