#include "shell/kept_bytes.hpp"

#include <random>

namespace parlowick::shell {

namespace {

// 128 random bits: a page that was not told the token cannot find it.
std::string random_token() {
  std::random_device rd;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    auto word = static_cast<std::uint32_t>(rd());
    for (int j = 0; j < 8; ++j, word >>= 4) token += kDigits[word & 0xf];
  }
  return token;
}

}  // namespace

std::optional<std::string_view> kept_bytes_token(std::string_view path) {
  if (!path.starts_with(kKeptBytesPath)) return std::nullopt;
  return path.substr(kKeptBytesPath.size());
}

std::string KeptBytes::put(std::string label, Call::Bytes bytes) {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  std::string token;
  do {
    token = random_token();
  } while (entries_.contains(token));
  entries_.emplace(token, Entry{std::move(label), std::move(bytes), now + limit_});
  return token;
}

std::optional<Call::Bytes> KeptBytes::take(std::string_view token, std::string_view label) {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  auto it = entries_.find(token);
  if (it == entries_.end() || it->second.label != label) return std::nullopt;
  auto bytes = std::move(it->second.bytes);
  entries_.erase(it);
  return bytes;
}

void KeptBytes::drop_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.label == label; });
}

std::optional<platform::TimePoint> KeptBytes::drop_expired() {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  std::optional<platform::TimePoint> next;
  for (const auto& [token, entry] : entries_) {
    if (!next || entry.deadline < *next) next = entry.deadline;
  }
  return next;
}

std::size_t KeptBytes::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void KeptBytes::drop_expired_locked(platform::TimePoint now) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.deadline <= now; });
}

}  // namespace parlowick::shell
