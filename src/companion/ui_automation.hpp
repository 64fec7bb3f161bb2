#pragma once
// The chat-app automation's vocabulary over the Automation seam: the client start, element searches
// with a fixed depth, the live-element test, class tokens, the window middle, key input and the
// clipboard text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/texts.hpp"
#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

using platform::AutomationClient;
using platform::AutomationError;
using platform::AutomationResult;
using platform::AutomationStatus;
using platform::ControlTypeId;
using platform::ElementRef;
using platform::Rect;

inline constexpr std::string_view kAccessibilityCouldNotStart = texts::kAccessibilityCouldNotStart.here();

// The client of one command call, or kAccessibilityCouldNotStart.
Result<std::unique_ptr<AutomationClient>> start_ui_automation(platform::Automation& automation);

// A further test of a search; a failure ends the whole search with that error. A predicate that
// answers plain yes or no converts to it.
using ElementFilter = std::function<AutomationResult<bool>(const ElementRef&)>;

// One search: a single depth-first pass over the control view, with no waiting.
struct ElementSearch {
  // The element under which to look; null: the desktop's root element. A given root is never a
  // match itself; the desktop's root is tested like any element.
  ElementRef root{};
  // The control type of a match (which must also be a control element).
  std::optional<ControlTypeId> control_type{};
  // The whole name of a match, ASCII letters compared without regard to case.
  std::optional<std::string> name{};
  std::vector<ElementFilter> filters{};
  // The root has depth 1, its children 2...; an element at the limit is tested, its children are not.
  std::uint32_t depth = 7;
};

// The first match in pre-order, or an AutomationError: code 1, "can not find element" when nothing
// matched; the error of a failed walker, root, comparison, control-type or name read or filter.
AutomationResult<ElementRef> search_first(AutomationClient& client, const ElementSearch& search);
// Every match in pre-order (a match inside a match after it), never empty; failures as search_first.
AutomationResult<std::vector<ElementRef>> search_all(AutomationClient& client, const ElementSearch& search);

// The name test of a search: the whole name, with only A to Z folded onto a to z.
bool name_matches(std::string_view name, std::string_view wanted);

// Enabled and not off-screen; a state that cannot be read makes it false (the off-screen state is
// not read for a disabled element). Usable as a search filter: it never fails.
bool is_live_element(const ElementRef& element);

// A class name split at runs of Unicode white space, without empty tokens.
std::vector<std::string_view> class_tokens(std::string_view class_name);
// Whether one of the tokens equals `token` exactly.
bool has_class_token(std::string_view class_name, std::string_view token);

// left + (right - left + 1) / 2 in wrapping signed 32-bit arithmetic, the division truncating
// toward zero.
std::int32_t window_middle(const Rect& window);
// Whether an element whose rectangle is `r` lies in the left half: its left edge is strictly less
// than the middle.
bool lies_in_left_half(const Rect& r, std::int32_t middle);

// The batches of key events of a key string: a name in braces names a key ({ctrl}, {shift}, {alt},
// {enter}, {backspace}, {tab}, {esc}, {delete}); a letter or digit stands for its key; {ctrl},
// {shift} and {alt} are held for the one key that follows them. Each key with its held modifiers is
// one batch. A string naming anything else fails.
AutomationResult<std::vector<std::vector<platform::KeyEvent>>> key_batches(AutomationClient& client,
                                                                           std::string_view keys);
// Focuses the element, then sends the key string batch after batch without pauses. Fails before any
// key when the focus cannot be set, and at the first batch the system does not take in whole.
AutomationStatus press_keys(AutomationClient& client, const ElementRef& element, std::string_view keys);

// Opens the clipboard: up to 11 attempts, 5 ms apart; the last attempt's error when all fail.
AutomationStatus open_clipboard(AutomationClient& client, platform::Clock& clock);
// The open clipboard's Unicode text up to its first NUL, converted strictly: an unpaired surrogate
// fails the read. The clipboard is left as it was.
AutomationResult<std::string> read_clipboard_text(AutomationClient& client);
// Closing never fails towards the caller.
void close_clipboard(AutomationClient& client);

// UTF-16 to UTF-8, or none when the units hold an unpaired surrogate.
std::optional<std::string> strict_utf16_to_utf8(std::u16string_view units);

// Error { code: 1, message: "can not find element" }: the form the debug log prints.
std::string debug_form(const AutomationError& error);
// A text between double quotes, with a backslash before a double quote or a backslash, and \t, \r,
// \n, \0 or \u{hex} for control characters, combining marks and invisible format characters.
std::string debug_quoted(std::string_view text);

}  // namespace parlowick::companion
