#pragma once
// The app window a chat-app command drives: which app it is and its window element, and the
// failures of finding it, which also say whether the app was seen open.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "companion/chat_app_call.hpp"
#include "companion/ui_automation.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

// Which app a target is. Focused: the window in front, when its process is none of the others.
enum class TargetKind : std::uint8_t { Claude = 0, Codex = 1, ChatGpt = 2, Antigravity = 3, Focused = 4 };

inline constexpr std::array<std::string_view, 5> kTargetKindNames = {"Claude", "Codex", "ChatGPT", "Antigravity",
                                                                     "Focused"};
// "Claude", "Codex", "ChatGPT", "Antigravity" or "Focused": the name the sentences use.
inline std::string_view display_name(TargetKind kind) { return kTargetKindNames.at(static_cast<std::size_t>(kind)); }

// An app's top-level window, found afresh by each call; it holds its own reference to the element.
struct ConversationTarget {
  TargetKind kind;
  ElementRef window;
};

// Why an app, its window or its message box was not found: the sentence for the user, and whether
// the app itself was seen open (only its window or message box was not ready), which a status
// report shows as found.
struct TargetFailure {
  std::string text;
  bool app_open = false;
};

inline TargetFailure not_open(std::string text) { return {std::move(text), false}; }
inline TargetFailure open_not_ready(std::string text) { return {std::move(text), true}; }

// A value or a TargetFailure.
template <class T>
class [[nodiscard]] TargetResult {
 public:
  TargetResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  TargetResult(TargetFailure f) : v_(std::in_place_index<1>, std::move(f)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const TargetFailure& failure() const { return std::get<1>(v_); }
  // The sentence for the user.
  const std::string& error() const { return failure().text; }
  // Whether the app was seen open; false on success.
  bool app_open() const { return !ok() && failure().app_open; }
  // As a command's answer: the value, or the sentence.
  Result<T> to_result() && {
    if (ok()) return std::get<0>(std::move(v_));
    return fail(std::get<1>(std::move(v_)).text);
  }

 private:
  std::variant<T, TargetFailure> v_;
};

// The full image path of the process that owns the window the element stands for; none when its
// native window handle or the path cannot be read.
std::optional<std::string> window_process_path(const ChatAppCall& call, const ElementRef& element);
// The same for the window in front; none when no window is in front.
std::optional<std::string> foreground_process_path(const ChatAppCall& call);

// Whether an element's native window handle names the given window. Window handles carry 32
// significant bits: UI Automation hands them as signed 32-bit values, the desktop as pointer-sized
// ones, so only the low 32 bits are compared. A null window is never matched.
bool is_same_window(platform::WindowHandle element_handle, platform::WindowHandle window);

}  // namespace parlowick::companion
