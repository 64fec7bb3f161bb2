#include "typing/keystrokes.hpp"

#include <array>
#include <optional>

#include "util/text.hpp"

namespace parlowick::typing {
namespace vk = platform::vk;

namespace {

// Keeps one thread's input attached to another's for as long as it lives, so the detach happens
// also when the work in between throws.
class AttachedInput {
 public:
  AttachedInput(Desktop& desktop, platform::ThreadId from, platform::ThreadId to)
      : desktop_(desktop), from_(from), to_(to), attached_(desktop.attach_thread_input(from, to, true)) {}
  ~AttachedInput() {
    if (attached_) (void)desktop_.attach_thread_input(from_, to_, false);
  }
  AttachedInput(const AttachedInput&) = delete;
  AttachedInput& operator=(const AttachedInput&) = delete;

 private:
  Desktop& desktop_;
  platform::ThreadId from_;
  platform::ThreadId to_;
  bool attached_;
};

constexpr std::array<std::uint16_t, 5> kModifiers = {vk::kShift, vk::kControl, vk::kMenu, vk::kLeftWin, vk::kRightWin};

}  // namespace

std::string couldnt_switch_back_text(std::string_view title) {
  std::string s = "Couldn't switch back to \"";
  s += title;
  s += "\" \u2014 nothing was typed. Click into it and press Talk again.";
  return s;
}

std::vector<KeyEvent> build_text_inputs(std::string_view utf8) {
  std::vector<KeyEvent> events;
  events.reserve(utf8.size() * 2);
  for (char16_t u : text::utf8_to_utf16(utf8)) {
    if (u == u'\r') continue;
    if (u == u'\n') {
      events.push_back(KeyEvent::key(vk::kReturn, false));
      events.push_back(KeyEvent::key(vk::kReturn, true));
      continue;
    }
    events.push_back(KeyEvent::unit(u, false));
    events.push_back(KeyEvent::unit(u, true));
  }
  return events;
}

Status Typist::focus_target_window(WindowHandle window) {
  if (desktop_.foreground_window() == window) return ok();
  if (desktop_.is_minimised(window)) desktop_.restore(window);
  if (!desktop_.set_foreground(window)) {
    const WindowHandle fg = desktop_.foreground_window();
    const platform::ThreadId fg_thread = fg == 0 ? 0 : desktop_.window_thread_id(fg);
    const platform::ThreadId own_thread = desktop_.current_thread_id();
    std::optional<AttachedInput> attached;
    if (fg_thread != 0 && fg_thread != own_thread) attached.emplace(desktop_, own_thread, fg_thread);
    (void)desktop_.bring_to_top(window);
    (void)desktop_.set_foreground(window);
  }
  const auto deadline = clock_.now() + kFocusTimeout;
  for (;;) {
    if (clock_.now() > deadline) break;
    if (desktop_.foreground_window() == window) {
      clock_.sleep_for(kFocusSettle);
      return ok();
    }
    clock_.sleep_for(kFocusPoll);
  }
  return fail(couldnt_switch_back_text(read_title(desktop_, window)));
}

void Typist::wait_for_modifier_release() {
  const auto deadline = clock_.now() + kModifierTimeout;
  for (;;) {
    bool held = false;
    for (auto key : kModifiers) held = held || keyboard_.is_key_held(key);
    if (!held) return;
    if (clock_.now() > deadline) return;
    clock_.sleep_for(kModifierPoll);
  }
}

void Typist::wait_for_keys_release() {
  const auto deadline = clock_.now() + kCopyKeysTimeout;
  while (keyboard_.any_key_held() && clock_.now() <= deadline) clock_.sleep_for(kCopyKeysPoll);
}

Status Typist::send_inputs(std::span<const KeyEvent> events) {
  if (events.empty()) return ok();
  if (keyboard_.send(events) < events.size()) return fail(std::string(kBlocked));
  return ok();
}

WindowHandle Typist::usable_target() {
  const WindowHandle w = slots_.typing_target.load();
  if (w == 0 || !desktop_.is_window(w) || !desktop_.is_visible(w)) return 0;
  return w;
}

Status Typist::type_into_typing_target(std::string_view text, bool press_enter) {
  const WindowHandle target = usable_target();
  if (target == 0) return fail(std::string(kClosedNothingTyped));
  if (auto focused = focus_target_window(target); !focused) return focused;
  wait_for_modifier_release();
  if (desktop_.foreground_window() != target) return fail(std::string(kTookOver));
  const auto events = build_text_inputs(text);
  // Windows would drop every key without a word and the count would still say typed.
  if ((!events.empty() || press_enter) && desktop_.is_window_elevated_above_us(target)) {
    return fail(std::string(kBlocked));
  }
  if (auto sent = send_inputs(events); !sent) return sent;
  if (press_enter) {
    clock_.sleep_for(kEnterDelay);
    const std::array<KeyEvent, 2> enter = {KeyEvent::key(vk::kReturn, false), KeyEvent::key(vk::kReturn, true)};
    return send_inputs(enter);
  }
  return ok();
}

Status Typist::return_to_typing_target() {
  const WindowHandle target = usable_target();
  if (target == 0) return fail(std::string(kClosed));
  return focus_target_window(target);
}

Status Typist::bring_back_outside_window() {
  const WindowHandle front = desktop_.foreground_window();
  if (front != 0 && desktop_.window_process_id(front) != desktop_.current_process_id()) return ok();
  const WindowHandle last = slots_.last_foreground.load();
  if (last == 0 || !desktop_.is_window(last) || !desktop_.is_visible(last)) return ok();
  return focus_target_window(last);
}

// The copy must reach the window the person was in. The keys of a hotkey may still be down: while
// they are, an X11 shortcut's key grab sends every key to us, and held modifiers would turn the
// copy into another shortcut. And a click on the bar may have brought the bar to the front.
Status Typist::send_copy_hotkey() {
  wait_for_keys_release();
  if (auto front = bring_back_outside_window(); !front) return front;
  if (const WindowHandle front = desktop_.foreground_window();
      front != 0 && desktop_.is_window_elevated_above_us(front)) {
    return fail(std::string(kBlocked));
  }
  const std::array<KeyEvent, 4> events = {KeyEvent::key(vk::kControl, false), KeyEvent::key(vk::kC, false),
                                          KeyEvent::key(vk::kC, true), KeyEvent::key(vk::kControl, true)};
  const std::size_t sent = keyboard_.send(events);
  if (sent >= events.size()) return ok();
  // Let go of whatever went down, so Ctrl (or C) never stays pressed.
  std::vector<KeyEvent> release;
  if (sent == 2) release.push_back(KeyEvent::key(vk::kC, true));
  if (sent >= 1) release.push_back(KeyEvent::key(vk::kControl, true));
  if (!release.empty()) (void)keyboard_.send(release);
  return fail(std::string(kBlocked));
}

}  // namespace parlowick::typing
