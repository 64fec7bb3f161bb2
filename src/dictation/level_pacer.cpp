#include "dictation/level_pacer.hpp"

#include "dictation/helper_message.hpp"

namespace parlowick::dictation {

LevelPacer::LevelPacer(platform::Clock& clock, Emit emit, platform::Duration interval)
    : clock_(clock), emit_(std::move(emit)), interval_(interval), thread_([this] { run(); }) {}

LevelPacer::~LevelPacer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LevelPacer::level(std::string payload) {
  bool opened = false;
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      due_ = clock_.now() + interval_;
      opened = true;
    }
    held_ = std::move(payload);
  }
  // Only a new interval concerns the thread; later levels just replace the held one.
  if (opened) wake_.notify_all();
}

void LevelPacer::event(std::string_view name, std::string payload) {
  std::lock_guard lock(mutex_);
  emit_held_locked();
  emit_(name, std::move(payload));
}

void LevelPacer::flush() {
  std::lock_guard lock(mutex_);
  emit_held_locked();
}

void LevelPacer::emit_held_locked() {
  if (!held_) return;
  std::string payload = std::move(*held_);
  held_.reset();
  emit_(kLevelEvent, std::move(payload));
}

void LevelPacer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!held_) {
      wake_.wait(lock);  // nothing to time: no wake-ups while the helper sends no levels
    } else if (clock_.now() < due_) {
      clock_.wait_until(lock, wake_, due_);
    } else {
      emit_held_locked();
    }
  }
}

}  // namespace parlowick::dictation
