#include "typing/typing_target.hpp"

#include <array>

#include "util/text.hpp"

namespace parlowick::typing {

bool is_shell_window_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 5> kShellClasses = {
      "Progman", "WorkerW", "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "NotifyIconOverflowWindow"};
  for (auto c : kShellClasses) {
    if (class_name == c) return true;
  }
  return false;
}

std::string read_title(Desktop& desktop, WindowHandle window) {
  std::string title = desktop.title(window);
  std::u16string units = text::utf8_to_utf16(title);
  if (units.size() <= kTitleMaxUnits) return title;
  units.resize(kTitleMaxUnits);
  return text::utf16_to_utf8(units);
}

std::optional<std::string> window_process_path(Desktop& desktop, WindowHandle window) {
  const ProcessId pid = desktop.window_process_id(window);
  if (pid == 0) return std::nullopt;
  return desktop.process_image_path(pid);
}

std::optional<std::string> foreground_process_path(Desktop& desktop) {
  const WindowHandle fg = desktop.foreground_window();
  if (fg == 0) return std::nullopt;
  return window_process_path(desktop, fg);
}

bool is_claude_image_path(std::string_view path) {
  // Only ASCII letters matter below: no other character lower-cases to a letter of these two names
  // while keeping the name's length, so ASCII folding decides exactly as full lower-casing would.
  const std::string lower = text::ascii_lower(path);
  std::string_view rest = lower;
  bool under_windows_apps = false;
  for (;;) {
    const auto sep = rest.find_first_of("\\/");
    if (sep == std::string_view::npos) break;
    if (rest.substr(0, sep) == "windowsapps") under_windows_apps = true;
    rest.remove_prefix(sep + 1);
  }
  return under_windows_apps && rest == "claude.exe";
}

bool is_claude_window(Desktop& desktop, WindowHandle window) {
  const auto path = window_process_path(desktop, window);
  return path && is_claude_image_path(*path);
}

void watch_foreground_pass(Desktop& desktop, TypingSlots& slots, ProcessId own_pid) {
  const WindowHandle fg = desktop.foreground_window();
  if (fg == 0) return;
  if (desktop.window_process_id(fg) == own_pid) return;
  if (is_shell_window_class(desktop.class_name(fg))) return;
  slots.last_foreground.exchange(fg);
}

void watch_foreground_window(Desktop& desktop, platform::Clock& clock, TypingSlots& slots, ProcessId own_pid) {
  for (;;) {
    watch_foreground_pass(desktop, slots, own_pid);
    clock.sleep_for(kForegroundPollInterval);
  }
}

bool start_foreground_watcher(Desktop& desktop, platform::Clock& clock, TypingSlots& slots,
                              const StartThread& start_thread) {
  const ProcessId own = desktop.current_process_id();
  return start_thread([&desktop, &clock, &slots, own] { watch_foreground_window(desktop, clock, slots, own); });
}

Result<TypingTarget> capture_typing_target(Desktop& desktop, TypingSlots& slots) {
  const WindowHandle window = slots.last_foreground.load();
  if (window == 0 || !desktop.is_window(window) || !desktop.is_visible(window)) {
    slots.typing_target.exchange(0);
    return fail(std::string(kNoTargetText));
  }
  slots.typing_target.exchange(window);
  std::string title = read_title(desktop, window);
  if (text::is_blank(title)) title = kUnnamedWindow;
  return TypingTarget{std::move(title), is_claude_window(desktop, window)};
}

}  // namespace parlowick::typing
