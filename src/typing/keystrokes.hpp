#pragma once
// Bringing the typing target back to the front and typing dictated text into it as keystrokes.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"
#include "typing/texts.hpp"
#include "typing/typing_target.hpp"
#include "util/result.hpp"

namespace parlowick::typing {

using platform::KeyEvent;

inline constexpr std::string_view kClosedNothingTyped = "The window you were typing in has closed. Nothing was typed.";
inline constexpr std::string_view kClosed = "The window you were typing in has closed.";
inline constexpr std::string_view kTookOver = "Another window took over just before typing. Nothing was typed.";
inline constexpr std::string_view kBlocked = texts::kBlocked.here();
std::string couldnt_switch_back_text(std::string_view title);

inline constexpr auto kFocusTimeout = platform::milliseconds(1500);
inline constexpr auto kFocusPoll = platform::milliseconds(30);
inline constexpr auto kFocusSettle = platform::milliseconds(80);
inline constexpr auto kModifierTimeout = platform::milliseconds(1500);
inline constexpr auto kModifierPoll = platform::milliseconds(30);
inline constexpr auto kEnterDelay = platform::milliseconds(60);
// The copy waits this long at most for the keys that asked for it to be let go.
inline constexpr auto kCopyKeysTimeout = platform::milliseconds(3000);
inline constexpr auto kCopyKeysPoll = platform::milliseconds(30);

// One down and one up event per UTF-16 unit; a carriage return gives nothing, a line feed gives Enter.
std::vector<KeyEvent> build_text_inputs(std::string_view utf8);

class Typist {
 public:
  Typist(Desktop& desktop, platform::Keyboard& keyboard, platform::Clock& clock, TypingSlots& slots)
      : desktop_(desktop), keyboard_(keyboard), clock_(clock), slots_(slots) {}

  Status focus_target_window(WindowHandle window);
  void wait_for_modifier_release();
  // Waits until no key of the keyboard is down, or kCopyKeysTimeout has passed.
  void wait_for_keys_release();
  Status send_inputs(std::span<const KeyEvent> events);

  // The blocking bodies of the three commands.
  Status type_into_typing_target(std::string_view text, bool press_enter);
  Status return_to_typing_target();
  Status send_copy_hotkey();

 private:
  WindowHandle usable_target();
  // The window of another program the person was last in, when one of ours is in front.
  Status bring_back_outside_window();

  Desktop& desktop_;
  platform::Keyboard& keyboard_;
  platform::Clock& clock_;
  TypingSlots& slots_;
};

}  // namespace parlowick::typing
