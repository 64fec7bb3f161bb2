#pragma once
// Time as the program's waits see it; injected wherever work waits, so tests run on fake time.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace parlowick::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` (`lock` holds its mutex) until it is notified or this clock reaches `deadline`.
  // It may also return early: callers check their own condition and now() again.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;
};

// The steady clock and real sleeps.
class SteadyClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Duration d) override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override;
};

}  // namespace parlowick::platform
