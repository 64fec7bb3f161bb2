#pragma once
// Notice of other programs' windows coming to the front, and a steady tick, on one thread.

#include <functional>

#include "platform/clock.hpp"

namespace parlowick::platform {

class ForegroundEvents {
 public:
  virtual ~ForegroundEvents() = default;
  // Runs on the calling thread, normally for good: `on_shown` when a window of another process comes
  // to the front or is restored from its minimised state, `on_tick` every `period`.
  virtual void run(Duration period, const std::function<void()>& on_shown, const std::function<void()>& on_tick) = 0;
};

}  // namespace parlowick::platform
