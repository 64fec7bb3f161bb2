#pragma once
// A helper may write microphone levels as fast as it likes; the page needs no more than a meter
// can show. The pacer keeps the latest level and lets it out once per interval, and lets every
// other event of the helper out at once, after the level that came before it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.hpp"

namespace parlowick::dictation {

// About 30 levels a second: smooth for a meter, and a flood costs the page no more than that.
inline constexpr std::chrono::milliseconds kLevelInterval{33};

class LevelPacer {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload)>;

  // Starts the thread that lets a held level out when its interval ends (std::system_error when
  // it cannot). That thread sleeps without a deadline while no level is held.
  LevelPacer(platform::Clock& clock, Emit emit, platform::Duration interval = kLevelInterval);
  // A level still held is dropped.
  ~LevelPacer();
  LevelPacer(const LevelPacer&) = delete;
  LevelPacer& operator=(const LevelPacer&) = delete;

  // A level (its JSON payload): held until the interval that its arrival opened ends, replacing
  // any level held already.
  void level(std::string payload);
  // Any other event: the held level goes first, then this one, both at once.
  void event(std::string_view name, std::string payload);
  // Lets the held level out now (the helper's output has ended).
  void flush();

 private:
  void run();
  void emit_held_locked();

  platform::Clock& clock_;
  Emit emit_;
  const platform::Duration interval_;
  std::mutex mutex_;  // also held while emitting, so that events keep their order
  std::condition_variable wake_;
  std::optional<std::string> held_;
  platform::TimePoint due_{};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace parlowick::dictation
