#pragma once
// The dictation helper's output: one HelperMessage JSON line per event, and the signals the
// reader passes on to the command that waits for the helper.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dictation/texts.hpp"

namespace parlowick::dictation {

struct HelperMessage {
  std::string type;
  std::optional<std::string> text;
  std::optional<bool> is_final;
  std::optional<std::string> message;
  std::optional<std::uint32_t> level;
};

// Reads one line (object or five-element array form). None for a bad line.
std::optional<HelperMessage> decode_helper_message(std::string_view line);

inline constexpr std::string_view kHelperStopped = texts::kHelperStopped.here();
inline constexpr std::string_view kLevelEvent = "native-speech-level";

struct Ready {
  friend bool operator==(Ready, Ready) = default;
};
struct Listening {
  friend bool operator==(Listening, Listening) = default;
};
struct Stopped {
  friend bool operator==(Stopped, Stopped) = default;
};
struct HelperError {
  std::string text;
  friend bool operator==(const HelperError&, const HelperError&) = default;
};
struct Closed {
  friend bool operator==(Closed, Closed) = default;
};
using HelperSignal = std::variant<Ready, Listening, Stopped, HelperError, Closed>;

// What one decoded line does: a signal for the waiting command and/or an event for the page.
struct HelperEffect {
  std::optional<HelperSignal> signal;
  std::string event;  // empty: no event
  std::string payload;  // compact JSON
};
HelperEffect effect_of(const HelperMessage& message);

}  // namespace parlowick::dictation
