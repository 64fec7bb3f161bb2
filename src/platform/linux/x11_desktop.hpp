#pragma once
// The desktop on X11 through EWMH: the window manager's active window, client stacking and the
// always-on-top state. Window handles are client window ids.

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

 private:
  bool state_has(unsigned long w, const char* state_atom);
  std::unique_ptr<Connection> conn_ptr_;
  Connection& conn_;
};

}  // namespace parlowick::platform::x11
