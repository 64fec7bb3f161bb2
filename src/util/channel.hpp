#pragma once
// A first-in, first-out queue from one sending thread to one receiving thread. Sending never
// blocks; a value sent after the receiver was dropped is lost. The receiver sees the queue closed
// once the sender is gone and every value sent before has been taken. Timed receives run on an
// injected clock, so that tests of long waits run on fake time. A sender that must not let a
// careless peer fill memory keeps the queue small with send_bounded.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.hpp"

namespace parlowick::util {

template <class T>
class Receiver;
template <class T>
class Sender;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool interrupted = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->items.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }

  // Like send, but the queue never holds more than `capacity` values: a value equal to the last
  // one still queued adds nothing, and a full queue takes nothing more (what a receiver looks at
  // first is what was sent first). False only when the receiver is gone.
  bool send_bounded(T value, std::size_t capacity) {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return false;
      if (s_->items.size() >= capacity || (!s_->items.empty() && s_->items.back() == value)) return true;
      s_->items.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }

  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->sender_alive = false;
    }
    s_->ready.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  enum class Status { Value, Empty, Timeout, Closed, Interrupted };
  struct Received {
    Status status;
    std::optional<T> value;
  };

  // The next value without waiting: Value, Empty (sender still there) or Closed.
  Received try_recv() {
    if (!s_) return {Status::Closed, std::nullopt};
    std::lock_guard lock(s_->mutex);
    return take_locked(Status::Empty);
  }

  // The next value, waiting until `clock` reaches `deadline`: Value, Timeout, Closed, or
  // Interrupted once interrupt() was called.
  Received recv_until(platform::Clock& clock, platform::TimePoint deadline) {
    if (!s_) return {Status::Closed, std::nullopt};
    std::unique_lock lock(s_->mutex);
    while (s_->items.empty() && s_->sender_alive && !s_->interrupted && clock.now() < deadline) {
      clock.wait_until(lock, s_->ready, deadline);
    }
    return take_locked(s_->interrupted ? Status::Interrupted : Status::Timeout);
  }

  // From another thread: ends the timed receive in progress and makes every later one return at
  // once (values still queued are taken first). The caller keeps this receiver alive meanwhile.
  void interrupt() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->interrupted = true;
    }
    s_->ready.notify_all();
  }

  // How many values are queued.
  std::size_t queued() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

  // The sender is gone (values may still be queued).
  bool disconnected() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return !s_->sender_alive;
  }

  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->items.clear();
    }
    s_.reset();
  }

 private:
  Received take_locked(Status when_empty) {
    if (!s_->items.empty()) {
      Received r{Status::Value, std::move(s_->items.front())};
      s_->items.pop_front();
      return r;
    }
    return {s_->sender_alive ? when_empty : Status::Closed, std::nullopt};
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace parlowick::util
