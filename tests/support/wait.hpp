#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace parlowick::testing {

// Polls `done` until it holds or `limit` passes; the answer after the limit counts too, so a
// slow machine's last moment is not lost.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace parlowick::testing
