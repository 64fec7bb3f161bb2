#pragma once
// Raw answers on their way to the page as bytes rather than text: each is kept under a one-time,
// unguessable token for the window that asked, and the page's bridge fetches it from the program's
// own origin. An entry goes on its first fetch, or when its time runs out, so nothing the page
// never fetched stays behind. Any thread.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "shell/shell.hpp"

namespace parlowick::shell {

// Where the page fetches a kept answer: the backend's page origin (kPageOrigin, or
// kWebViewPageOrigin under WebView2) + kKeptBytesPath + token.
inline constexpr std::string_view kKeptBytesPath = "/__bytes/";
// The page fetches an answer as soon as it hears of it; this only bounds what an answer nobody
// fetched may hold on to.
inline constexpr std::chrono::seconds kKeptBytesLimit{30};

// The token in a request path of the scheme, if the path asks for kept bytes.
std::optional<std::string_view> kept_bytes_token(std::string_view path);

class KeptBytes {
 public:
  explicit KeptBytes(platform::Clock& clock, platform::Duration limit = kKeptBytesLimit)
      : clock_(clock), limit_(limit) {}
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;

  // Keeps the bytes for window `label`; answers their token.
  std::string put(std::string label, Call::Bytes bytes);
  // Hands the bytes over once, to the window they were kept for. None for an unknown, fetched or
  // expired token; none for another window, and the entry stays for its own.
  std::optional<Call::Bytes> take(std::string_view token, std::string_view label);
  // Drops what a window had not fetched (it closed, or shows a new document).
  void drop_window(std::string_view label);
  // Drops the entries whose time ran out; answers when the next one runs out, if any remains.
  std::optional<platform::TimePoint> drop_expired();
  std::size_t size() const;

 private:
  struct Entry {
    std::string label;
    Call::Bytes bytes;
    platform::TimePoint deadline;
  };
  void drop_expired_locked(platform::TimePoint now);

  platform::Clock& clock_;
  const platform::Duration limit_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace parlowick::shell
