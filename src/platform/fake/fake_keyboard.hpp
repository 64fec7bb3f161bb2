#pragma once
// A keyboard that records what is sent, can take in only part of a batch, and has keys that the
// user holds until a given time on the injected clock.

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.hpp"
#include "platform/keyboard.hpp"

namespace parlowick::platform::fake {

class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(Clock& clock) : clock_(clock) {}

  // How many events each coming send takes in (none: all); then all again.
  void limit_next_sends(std::vector<std::size_t> limits) {
    std::lock_guard lock(m_);
    limits_ = std::move(limits);
  }
  // The user holds the key until the clock reaches `until` (TimePoint::max(): for good).
  void hold(std::uint16_t key, TimePoint until) {
    std::lock_guard lock(m_);
    held_[key] = until;
  }
  std::vector<std::vector<KeyEvent>> batches() {
    std::lock_guard lock(m_);
    return batches_;
  }
  std::vector<KeyEvent> all_events() {
    std::lock_guard lock(m_);
    std::vector<KeyEvent> out;
    for (auto& b : batches_) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  std::vector<TimePoint> send_times() {
    std::lock_guard lock(m_);
    return times_;
  }

  std::size_t send(std::span<const KeyEvent> events) override {
    const TimePoint t = clock_.now();
    std::lock_guard lock(m_);
    if (shut_down_) return 0;
    std::size_t n = events.size();
    if (!limits_.empty()) {
      n = std::min(n, limits_.front());
      limits_.erase(limits_.begin());
    }
    batches_.emplace_back(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n));
    times_.push_back(t);
    return n;
  }
  bool is_key_held(std::uint16_t key) override {
    const TimePoint t = clock_.now();
    std::lock_guard lock(m_);
    auto it = held_.find(key);
    return it != held_.end() && t < it->second;
  }
  void shutdown() override {
    std::lock_guard lock(m_);
    shut_down_ = true;
  }
  bool shut_down() {
    std::lock_guard lock(m_);
    return shut_down_;
  }
  bool any_key_held() override {
    const TimePoint t = clock_.now();
    std::lock_guard lock(m_);
    return std::any_of(held_.begin(), held_.end(), [t](const auto& key) { return t < key.second; });
  }

 private:
  Clock& clock_;
  std::mutex m_;
  std::vector<std::size_t> limits_;
  std::map<std::uint16_t, TimePoint> held_;
  std::vector<std::vector<KeyEvent>> batches_;
  std::vector<TimePoint> times_;
  bool shut_down_ = false;
};

}  // namespace parlowick::platform::fake
