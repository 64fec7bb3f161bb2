#include "platform/linux/x11_desktop.hpp"

#include "platform/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace parlowick::platform::x11 {
namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;  // asks as a pager would, which window managers honour without focus-stealing checks

::Window xw(WindowHandle h) { return static_cast<::Window>(h); }

}  // namespace

X11Desktop::X11Desktop() : conn_ptr_(std::make_unique<Connection>()), conn_(*conn_ptr_) {}
X11Desktop::~X11Desktop() = default;

WindowHandle X11Desktop::foreground_window() {
  if (!conn_.ok()) return 0;
  std::lock_guard lock(conn_.mutex());
  ::Window active = 0;
  if (auto a = conn_.window_property(conn_.root(), "_NET_ACTIVE_WINDOW")) {
    active = *a;  // None while the desktop itself has the focus
  } else {
    // No window manager that tells: the input focus, walked up to its top-level client.
    int revert = 0;
    ::Window focus = 0;
    XGetInputFocus(conn_.display(), &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != conn_.root()) active = conn_.client_above(focus);
  }
  conn_.take_errors();
  return active;
}

ProcessId X11Desktop::window_process_id(WindowHandle window) {
  if (!conn_.ok() || window == 0) return 0;
  std::lock_guard lock(conn_.mutex());
  auto pid = conn_.cardinal(xw(window), "_NET_WM_PID");
  conn_.take_errors();
  return pid ? static_cast<ProcessId>(*pid) : 0;
}

// X has no per-thread window ownership, so there is no input to attach to.
ThreadId X11Desktop::window_thread_id(WindowHandle) { return 0; }
ThreadId X11Desktop::current_thread_id() { return 0; }
bool X11Desktop::attach_thread_input(ThreadId, ThreadId, bool) { return false; }

std::string X11Desktop::class_name(WindowHandle window) {
  if (!conn_.ok() || window == 0) return {};
  std::lock_guard lock(conn_.mutex());
  auto v = conn_.bytes(xw(window), XA_WM_CLASS, XA_STRING);
  conn_.take_errors();
  if (!v) return {};
  // "instance\0class\0": the class is the second string.
  const auto first_end = v->find('\0');
  if (first_end == std::string::npos) return {};
  std::string cls = v->substr(first_end + 1);
  if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  return cls;
}

std::string X11Desktop::title(WindowHandle window) {
  if (!conn_.ok() || window == 0) return {};
  std::lock_guard lock(conn_.mutex());
  std::string out;
  if (auto v = conn_.bytes(xw(window), conn_.atom("_NET_WM_NAME"), conn_.atom("UTF8_STRING"))) {
    out = *v;
  } else {
    XTextProperty prop{};
    if (XGetWMName(conn_.display(), xw(window), &prop) != 0 && prop.value != nullptr) {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(conn_.display(), &prop, &list, &count) >= Success && list != nullptr) {
        if (count > 0 && list[0] != nullptr) out = list[0];
        XFreeStringList(list);
      }
      XFree(prop.value);
    }
  }
  conn_.take_errors();
  return out;
}

bool X11Desktop::is_window(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  XWindowAttributes attrs{};
  const bool ok = XGetWindowAttributes(conn_.display(), xw(window), &attrs) != 0;
  return conn_.take_errors() == 0 && ok;
}

bool X11Desktop::is_visible(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  XWindowAttributes attrs{};
  bool visible = XGetWindowAttributes(conn_.display(), xw(window), &attrs) != 0 && attrs.map_state == IsViewable;
  // A minimised window still counts as shown, as it does on Windows.
  if (!visible) visible = conn_.wm_state(xw(window)) == 3UL;
  conn_.take_errors();
  return visible;
}

bool X11Desktop::state_has(unsigned long w, const char* state_atom) {
  auto states = conn_.longs(w, conn_.atom("_NET_WM_STATE"), XA_ATOM);
  if (!states) return false;
  const Atom wanted = conn_.atom(state_atom);
  return std::find(states->begin(), states->end(), wanted) != states->end();
}

bool X11Desktop::is_minimised(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  const bool iconic = conn_.wm_state(xw(window)) == 3UL || state_has(xw(window), "_NET_WM_STATE_HIDDEN");
  conn_.take_errors();
  return iconic;
}

void X11Desktop::restore(WindowHandle window) {
  if (!conn_.ok() || window == 0) return;
  std::lock_guard lock(conn_.mutex());
  XMapWindow(conn_.display(), xw(window));
  conn_.take_errors();
}

bool X11Desktop::set_foreground(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  if (conn_.wm_supports("_NET_ACTIVE_WINDOW")) {
    conn_.send_root_message(xw(window), "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime, 0);
  } else {
    XRaiseWindow(conn_.display(), xw(window));
    XSetInputFocus(conn_.display(), xw(window), RevertToParent, CurrentTime);
  }
  return conn_.take_errors() == 0;
}

bool X11Desktop::bring_to_top(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  XRaiseWindow(conn_.display(), xw(window));
  return conn_.take_errors() == 0;
}

bool X11Desktop::set_topmost(WindowHandle window, bool topmost) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(conn_.display(), xw(window), &attrs) == 0) {
    conn_.take_errors();
    return false;
  }
  const Atom above = conn_.atom("_NET_WM_STATE_ABOVE");
  conn_.send_root_message(xw(window), "_NET_WM_STATE", topmost ? kNetWmStateAdd : kNetWmStateRemove,
                          static_cast<long>(above), 0, kSourcePager);
  if (topmost) {
    // To the top of the always-on-top layer, without taking the focus.
    conn_.send_root_message(xw(window), "_NET_RESTACK_WINDOW", kSourcePager, None, Above);
  }
  // Without a window manager to read the message, keep the property ourselves.
  if (!conn_.wm_supports("_NET_WM_STATE")) {
    if (topmost) {
      XChangeProperty(conn_.display(), xw(window), conn_.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeAppend,
                      reinterpret_cast<const unsigned char*>(&above), 1);
      XRaiseWindow(conn_.display(), xw(window));
    } else {
      XDeleteProperty(conn_.display(), xw(window), conn_.atom("_NET_WM_STATE"));
    }
  }
  XFlush(conn_.display());
  return conn_.take_errors() == 0;
}

bool X11Desktop::has_topmost_style(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  const bool above = state_has(xw(window), "_NET_WM_STATE_ABOVE");
  conn_.take_errors();
  return above;
}

WindowHandle X11Desktop::window_above(WindowHandle window) {
  if (!conn_.ok() || window == 0) return 0;
  std::lock_guard lock(conn_.mutex());
  const auto stack = conn_.stacking_bottom_to_top();
  conn_.take_errors();
  auto it = std::find(stack.begin(), stack.end(), xw(window));
  if (it == stack.end() || it + 1 == stack.end()) return 0;
  return *(it + 1);
}

std::vector<WindowHandle> X11Desktop::top_level_windows() {
  if (!conn_.ok()) return {};
  std::lock_guard lock(conn_.mutex());
  const auto stack = conn_.stacking_bottom_to_top();
  conn_.take_errors();
  return std::vector<WindowHandle>(stack.rbegin(), stack.rend());
}

ProcessId X11Desktop::current_process_id() { return static_cast<ProcessId>(getpid()); }

std::optional<std::string> X11Desktop::process_image_path(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

}  // namespace parlowick::platform::x11
