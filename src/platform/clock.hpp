#pragma once
// Time as the program's waits see it; injected wherever work waits, so tests run on fake time.

#include <chrono>

namespace parlowick::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration d) = 0;
};

// The steady clock and real sleeps.
class SteadyClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Duration d) override;
};

// One process-wide instance, kept only for the dictation bridge's null-means-system fallback;
// everything else takes its Clock by reference.
Clock& system_clock();

}  // namespace parlowick::platform
