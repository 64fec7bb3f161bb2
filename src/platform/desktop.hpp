#pragma once
// The desktop's windows as the typing target and keep-on-top code see them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlowick::platform {

// An opaque top-level window handle; 0 means none.
using WindowHandle = std::uintptr_t;
using ProcessId = std::uint32_t;
using ThreadId = std::uint64_t;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The window in front, or 0.
  virtual WindowHandle foreground_window() = 0;
  // The owning process and thread; 0 when unknown.
  virtual ProcessId window_process_id(WindowHandle window) = 0;
  virtual ThreadId window_thread_id(WindowHandle window) = 0;
  // Empty when it cannot be read.
  virtual std::string class_name(WindowHandle window) = 0;
  // The whole title as UTF-8; empty when it cannot be read.
  virtual std::string title(WindowHandle window) = 0;

  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_visible(WindowHandle window) = 0;
  virtual bool is_minimised(WindowHandle window) = 0;

  virtual void restore(WindowHandle window) = 0;
  virtual bool set_foreground(WindowHandle window) = 0;
  virtual bool bring_to_top(WindowHandle window) = 0;
  virtual bool attach_thread_input(ThreadId from, ThreadId to, bool attach) = 0;

  // Puts the window at the top of the always-on-top windows or releases it: asynchronous, with no
  // move, no resize and no activation.
  virtual bool set_topmost(WindowHandle window, bool topmost) = 0;
  virtual bool has_topmost_style(WindowHandle window) = 0;

  // The window directly above in z-order, or 0.
  virtual WindowHandle window_above(WindowHandle window) = 0;
  // Top-level windows, topmost first.
  virtual std::vector<WindowHandle> top_level_windows() = 0;

  virtual ProcessId current_process_id() = 0;
  virtual ThreadId current_thread_id() = 0;
  // The full path of a process's executable; none when it cannot be read.
  virtual std::optional<std::string> process_image_path(ProcessId pid) = 0;
  // Whether the window belongs to a program that runs at a higher integrity level than ours (one
  // run as administrator while we are not): the system drops our keystrokes to it without a word.
  // A program whose level we may not even read counts as higher; a closed window does not.
  virtual bool is_window_elevated_above_us(WindowHandle window) = 0;
};

}  // namespace parlowick::platform
