#pragma once
// The UI Automation element tree of other applications' windows, as the chat-app automation reads
// and drives it: a client per command call, its elements, their properties and patterns, tree
// walkers, key input and the clipboard text. The walks and rules built on top live in
// companion/ui_automation.hpp.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"
#include "util/result.hpp"

namespace parlowick::platform {

// The failure of an element operation: the HRESULT (or Win32 error) of the call that failed and the
// system's description of it. Code 0 means the call reported success but handed back no object.
struct AutomationError {
  std::int32_t code = 0;
  std::string message;
  friend bool operator==(const AutomationError&, const AutomationError&) = default;
};

// What a search answers when nothing matched.
inline constexpr std::int32_t kNotFoundCode = 1;
inline constexpr std::string_view kNotFoundMessage = "can not find element";
// What a control-type read answers for an id outside the known range.
inline constexpr std::string_view kUnsupportedValueMessage = "Unsupported value";
// A call that succeeded without handing back an object (no child, no sibling, no pattern).
inline constexpr std::string_view kNoObjectMessage = "The call succeeded but returned no object.";

inline AutomationError not_found_error() { return {kNotFoundCode, std::string(kNotFoundMessage)}; }
inline AutomationError no_object_error() { return {0, std::string(kNoObjectMessage)}; }

// A value or an AutomationError.
template <class T>
class [[nodiscard]] AutomationResult {
 public:
  AutomationResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  AutomationResult(AutomationError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const AutomationError& error() const { return std::get<1>(v_); }
  // The value, or `fallback` when the operation failed.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, AutomationError> v_;
};

using AutomationStatus = AutomationResult<Unit>;

// UI Automation control type ids (UIA_*ControlTypeId); a read answers one from 50000 to 50040.
using ControlTypeId = std::int32_t;
namespace control_type {
inline constexpr ControlTypeId kButton = 50000;
inline constexpr ControlTypeId kEdit = 50004;
inline constexpr ControlTypeId kText = 50020;
inline constexpr ControlTypeId kGroup = 50026;
inline constexpr ControlTypeId kWindow = 50032;
inline constexpr ControlTypeId kFirst = 50000;
inline constexpr ControlTypeId kLast = 50040;
}  // namespace control_type

// A control type as read from an element: the id, or "Unsupported value" outside the known range.
inline AutomationResult<ControlTypeId> checked_control_type(std::int32_t id) {
  if (id < control_type::kFirst || id > control_type::kLast)
    return AutomationError{0, std::string(kUnsupportedValueMessage)};
  return id;
}

// The virtual key of a letter from the layout's answer for it (VkKeyScanW: the key in the low byte,
// -1 when the layout has no key for it): the letter's own key code, A to Z, when the layout has none,
// never a key code of 0xFF.
inline std::uint16_t letter_key_from_scan(char16_t letter, std::int16_t scan) {
  const auto low = static_cast<std::uint16_t>(static_cast<std::uint16_t>(scan) & 0xFF);
  if (scan != -1 && low != 0xFF) return low;
  if (letter >= u'a' && letter <= u'z') return static_cast<std::uint16_t>(letter - u'a' + u'A');
  return static_cast<std::uint16_t>(letter);
}

// A bounding rectangle in screen coordinates.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The Value pattern of one element.
class ValuePattern {
 public:
  virtual ~ValuePattern() = default;
  virtual AutomationResult<std::string> current_value() = 0;
  virtual AutomationStatus set_value(std::string_view text) = 0;
};

// The Invoke pattern of one element.
class InvokePattern {
 public:
  virtual ~InvokePattern() = default;
  virtual AutomationStatus invoke() = 0;
};

// One element of another application's tree. Properties are read from the application at the moment
// of the call; texts arrive as UTF-8 (an unpaired surrogate becomes U+FFFD, a missing string the
// empty text). Holders share it through ElementRef: the last one to let go releases it.
class Element {
 public:
  virtual ~Element() = default;
  virtual AutomationResult<std::string> name() = 0;
  virtual AutomationResult<std::string> class_name() = 0;
  // An id from 50000 to 50040 (checked_control_type).
  virtual AutomationResult<ControlTypeId> control_type() = 0;
  virtual AutomationResult<bool> is_control_element() = 0;
  virtual AutomationResult<Rect> bounding_rectangle() = 0;
  virtual AutomationResult<WindowHandle> native_window_handle() = 0;
  virtual AutomationResult<bool> is_enabled() = 0;
  virtual AutomationResult<bool> is_offscreen() = 0;

  virtual AutomationStatus set_focus() = 0;
  // Fails when the element does not offer the pattern.
  virtual AutomationResult<std::unique_ptr<ValuePattern>> value_pattern() = 0;
  virtual AutomationResult<std::unique_ptr<InvokePattern>> invoke_pattern() = 0;
};

using ElementRef = std::shared_ptr<Element>;

// A walk over one view of the tree. No such element (the last child, a leaf) is a failure too,
// with code 0.
class TreeWalker {
 public:
  virtual ~TreeWalker() = default;
  virtual AutomationResult<ElementRef> first_child(const ElementRef& element) = 0;
  virtual AutomationResult<ElementRef> next_sibling(const ElementRef& element) = 0;
};

// The UI Automation client of one command call, used on the thread that started it and dropped
// before the call answers.
class AutomationClient {
 public:
  virtual ~AutomationClient() = default;

  virtual AutomationResult<ElementRef> root_element() = 0;
  virtual AutomationResult<ElementRef> element_from_handle(WindowHandle window) = 0;
  // Whether the two stand for the same element of the application.
  virtual AutomationResult<bool> compare_elements(const ElementRef& a, const ElementRef& b) = 0;
  // The control view (the elements that are controls) and the raw view (every element).
  virtual AutomationResult<std::unique_ptr<TreeWalker>> control_view_walker() = 0;
  virtual AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() = 0;

  // The virtual key that the current keyboard layout gives for a letter; the letter's own key code
  // (A to Z) when the layout has none.
  virtual std::uint16_t letter_key(char16_t letter) = 0;
  // Sends the events as one batch to the system's input queue; fails when fewer went in.
  virtual AutomationStatus send_keys(std::span<const KeyEvent> events) = 0;

  // One attempt at opening the clipboard for this thread (companion::open_clipboard retries).
  virtual AutomationStatus try_open_clipboard() = 0;
  // The Unicode text of the open clipboard as UTF-16 units, up to the first NUL or the end of the
  // data; fails when the clipboard holds no Unicode text or its data cannot be had.
  virtual AutomationResult<std::u16string> clipboard_text_units() = 0;
  // A failure to close is not reported.
  virtual void close_clipboard() = 0;
  // The system's count of clipboard changes: it moves whenever anything is put on the clipboard, so
  // a copy can be told from a clipboard that still holds what it held before. 0 when it cannot be
  // had (no access to the clipboard).
  virtual std::uint32_t clipboard_sequence_number() = 0;
};

// Starts UI Automation clients.
class Automation {
 public:
  virtual ~Automation() = default;
  // A client for the calling thread, or null when UI Automation cannot start (the reasons are not
  // kept).
  virtual std::unique_ptr<AutomationClient> start() = 0;
};

// The system's UI Automation: COM on Windows; elsewhere no client ever starts.
std::unique_ptr<Automation> make_automation();

}  // namespace parlowick::platform
