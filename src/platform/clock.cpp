#include "platform/clock.hpp"

#include <thread>

namespace parlowick::platform {

TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

void SteadyClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) {
  cv.wait_until(lock, deadline);
}

}  // namespace parlowick::platform
