#pragma once
// The desktop on X11 through EWMH: the window manager's active window, client stacking and the
// always-on-top state. Window handles are client window ids.
//
// The watchers ask the same questions several times a second while nothing changes, so the answers
// come from memory: every window asked about is watched (PropertyNotify, and its own map, unmap and
// destroy notices), and each call first reads the notices that arrived, dropping what they changed.
// Only what changed since costs a round trip to the X server.

#include <atomic>
#include <memory>

#include "platform/desktop.hpp"

namespace parlowick::platform::x11 {

class Connection;

class X11Desktop final : public Desktop {
 public:
  X11Desktop();
  ~X11Desktop() override;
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

  // Requests sent to the X server on this desktop's connection so far (tests show that a quiet
  // desktop costs none).
  unsigned long requests_sent();
  // Times set_topmost asked the window manager to put a window on top.
  unsigned long restacks_sent() const { return restacks_sent_.load(); }

 private:
  struct Cache;
  std::unique_ptr<Connection> conn_ptr_;
  Connection& conn_;
  std::unique_ptr<Cache> cache_;
  std::atomic<unsigned long> restacks_sent_{0};
};

}  // namespace parlowick::platform::x11
