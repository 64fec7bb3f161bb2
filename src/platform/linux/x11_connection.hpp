#pragma once
// One Xlib connection of our own, with the property reads the desktop code needs. A window that
// vanishes between two calls gives BadWindow; our error handler records it instead of letting Xlib
// end the process.

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlowick::platform::x11 {

class Connection {
 public:
  // Opens the display named by $DISPLAY; `ok()` is false when there is none.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  ::Window root() const { return root_; }
  std::mutex& mutex() { return mutex_; }

  Atom atom(const char* name);

  // Errors seen on this connection since the last call (after a round trip).
  int take_errors();

  // Property reads; none when the window or property is missing or of another type.
  std::optional<std::vector<unsigned long>> longs(::Window w, Atom property, Atom type);
  std::optional<unsigned long> cardinal(::Window w, const char* property);
  std::optional<::Window> window_property(::Window w, const char* property);
  std::optional<std::string> bytes(::Window w, Atom property, Atom type);

  bool has_wm_state(::Window w);
  // WM_STATE's state field (1 normal, 3 iconic), or none.
  std::optional<unsigned long> wm_state(::Window w);
  // The client window (the one with WM_STATE) at or below `w`, searching a few levels down.
  ::Window client_below(::Window w, int depth = 3);
  // The top-level client of any window: walks up to the window with WM_STATE; without a window
  // manager, the child of the root that holds `w`.
  ::Window client_above(::Window w);
  // Managed clients bottom to top: _NET_CLIENT_LIST_STACKING, else the root's children.
  std::vector<::Window> stacking_bottom_to_top();
  // The clients of the root's children, bottom to top (no window manager keeps a list).
  std::vector<::Window> root_children_bottom_to_top();

  // Sends an EWMH client message to the root window.
  void send_root_message(::Window w, const char* type, long d0, long d1 = 0, long d2 = 0, long d3 = 0);
  bool wm_supports(const char* atom_name);

 private:
  Display* display_ = nullptr;
  ::Window root_ = 0;
  std::mutex mutex_;
};

}  // namespace parlowick::platform::x11
