#include "platform/clock.hpp"

#include <thread>

namespace parlowick::platform {

TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace parlowick::platform
