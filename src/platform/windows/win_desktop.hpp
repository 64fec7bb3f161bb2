#pragma once
// The desktop seams on Win32: windows, SendInput keystrokes and window-event hooks.

#include "platform/desktop.hpp"
#include "platform/foreground_events.hpp"
#include "platform/keyboard.hpp"

namespace parlowick::platform::win {

class WinDesktop final : public Desktop {
 public:
  WindowHandle foreground_window() override;
  ProcessId window_process_id(WindowHandle window) override;
  ThreadId window_thread_id(WindowHandle window) override;
  std::string class_name(WindowHandle window) override;
  std::string title(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  bool is_visible(WindowHandle window) override;
  bool is_minimised(WindowHandle window) override;
  void restore(WindowHandle window) override;
  bool set_foreground(WindowHandle window) override;
  bool bring_to_top(WindowHandle window) override;
  bool attach_thread_input(ThreadId from, ThreadId to, bool attach) override;
  bool set_topmost(WindowHandle window, bool topmost) override;
  bool has_topmost_style(WindowHandle window) override;
  WindowHandle window_above(WindowHandle window) override;
  std::vector<WindowHandle> top_level_windows() override;
  ProcessId current_process_id() override;
  ThreadId current_thread_id() override;
  std::optional<std::string> process_image_path(ProcessId pid) override;
  bool is_window_elevated_above_us(WindowHandle window) override;
};

// The integrity level of a process (SECURITY_MANDATORY_*_RID: 0x2000 medium, 0x3000 high); none
// when it cannot be read.
std::optional<std::uint32_t> process_integrity_level(ProcessId pid);

// Hands the events to SendInput in one call; answers how many the system took (GetLastError tells
// why when fewer).
std::size_t send_input(std::span<const KeyEvent> events);

class WinKeyboard final : public Keyboard {
 public:
  std::size_t send(std::span<const KeyEvent> events) override;
  bool is_key_held(std::uint16_t virtual_key) override;
  bool any_key_held() override;
};

// EVENT_SYSTEM_FOREGROUND and EVENT_SYSTEM_MINIMIZEEND of other processes, and a thread timer, on the
// calling thread's message loop.
class WinForegroundEvents final : public ForegroundEvents {
 public:
  void run(Duration period, const std::function<void()>& on_shown, const std::function<void()>& on_tick) override;
};

}  // namespace parlowick::platform::win
