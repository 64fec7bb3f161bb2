#include "platform/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

namespace parlowick::platform::x11 {
namespace {

// Error counts of our own connections; other connections (the shell's) keep their old handler.
// A closed display's address can come back from the next XOpenDisplay before the closing side has
// dropped its entry, so entries count their owners.
struct Entry {
  int errors = 0;
  int owners = 0;
};
std::mutex g_handler_mutex;
std::map<Display*, Entry>& error_counts() {
  static std::map<Display*, Entry> counts;
  return counts;
}
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_handler_mutex);
    auto it = error_counts().find(display);
    if (it != error_counts().end()) {
      ++it->second.errors;
      return 0;
    }
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

}  // namespace

Connection::Connection() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  root_ = DefaultRootWindow(display_);
  std::lock_guard lock(g_handler_mutex);
  ++error_counts()[display_].owners;
  if (!g_installed) {
    g_previous = XSetErrorHandler(&on_x_error);
    g_installed = true;
  }
}

Connection::~Connection() {
  if (display_ == nullptr) return;
  // Closing flushes and syncs: an error about a window that vanished meanwhile can still arrive
  // then, and must reach our handler rather than Xlib's default one, which ends the process.
  XCloseDisplay(display_);
  std::lock_guard lock(g_handler_mutex);
  auto it = error_counts().find(display_);
  if (it != error_counts().end() && --it->second.owners == 0) error_counts().erase(it);
}

Atom Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

int Connection::take_errors() {
  XSync(display_, False);
  std::lock_guard lock(g_handler_mutex);
  return std::exchange(error_counts()[display_].errors, 0);
}

std::optional<std::vector<unsigned long>> Connection::longs(::Window w, Atom property, Atom type) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display_, w, property, 0, 1 << 16, False, type, &actual_type, &actual_format,
                                    &count, &after, &data);
  if (rc != Success || data == nullptr) return std::nullopt;
  std::optional<std::vector<unsigned long>> out;
  if (actual_type == type && actual_format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.emplace(values, values + count);
  }
  XFree(data);
  return out;
}

std::optional<unsigned long> Connection::cardinal(::Window w, const char* property) {
  auto v = longs(w, atom(property), XA_CARDINAL);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

std::optional<::Window> Connection::window_property(::Window w, const char* property) {
  auto v = longs(w, atom(property), XA_WINDOW);
  if (!v || v->empty()) return std::nullopt;
  return static_cast<::Window>(v->front());
}

std::optional<std::string> Connection::bytes(::Window w, Atom property, Atom type) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display_, w, property, 0, 1 << 16, False, type, &actual_type, &actual_format,
                                    &count, &after, &data);
  if (rc != Success || data == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (actual_type == type && actual_format == 8) out.emplace(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return out;
}

std::optional<unsigned long> Connection::wm_state(::Window w) {
  const Atom wm_state_atom = atom("WM_STATE");
  auto v = longs(w, wm_state_atom, wm_state_atom);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

bool Connection::has_wm_state(::Window w) { return wm_state(w).has_value(); }

::Window Connection::client_below(::Window w, int depth) {
  if (has_wm_state(w)) return w;
  if (depth == 0) return 0;
  ::Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display_, w, &root_ret, &parent, &children, &n)) return 0;
  ::Window found = 0;
  for (unsigned int i = n; i-- > 0 && found == 0;) found = client_below(children[i], depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

::Window Connection::client_above(::Window w) {
  ::Window top_level = w;
  for (::Window cur = w; cur != 0 && cur != root_;) {
    if (has_wm_state(cur)) return cur;
    ::Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, cur, &root_ret, &parent, &children, &n)) return 0;
    if (children != nullptr) XFree(children);
    top_level = cur;
    cur = parent;
  }
  // No window manager marks its clients: the window just below the root stands for itself.
  const ::Window client = client_below(top_level);
  return client != 0 ? client : top_level;
}

std::vector<::Window> Connection::stacking_bottom_to_top() {
  if (auto list = longs(root_, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
    return std::vector<::Window>(list->begin(), list->end());
  }
  return root_children_bottom_to_top();
}

std::vector<::Window> Connection::root_children_bottom_to_top() {
  ::Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  std::vector<::Window> out;
  if (!XQueryTree(display_, root_, &root_ret, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    const ::Window client = client_below(children[i]);
    out.push_back(client != 0 ? client : children[i]);
  }
  if (children != nullptr) XFree(children);
  return out;
}

void Connection::send_root_message(::Window w, const char* type, long d0, long d1, long d2, long d3) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom(type);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = d0;
  ev.xclient.data.l[1] = d1;
  ev.xclient.data.l[2] = d2;
  ev.xclient.data.l[3] = d3;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

bool Connection::wm_supports(const char* atom_name) {
  auto list = longs(root_, atom("_NET_SUPPORTED"), XA_ATOM);
  if (!list) return false;
  const Atom wanted = atom(atom_name);
  return std::find(list->begin(), list->end(), wanted) != list->end();
}

}  // namespace parlowick::platform::x11
