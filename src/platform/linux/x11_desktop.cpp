#include "platform/linux/x11_desktop.hpp"

#include "platform/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <utility>

namespace parlowick::platform::x11 {
namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;  // asks as a pager would, which window managers honour without focus-stealing checks
// Windows watched at once; the least recently asked about is let go first.
constexpr std::size_t kMaxWatched = 64;

::Window xw(WindowHandle h) { return static_cast<::Window>(h); }

using Longs = std::optional<std::vector<unsigned long>>;
using Bytes = std::optional<std::string>;
using Key = std::pair<Atom, Atom>;  // property, type

}  // namespace

// What is known of the watched windows; used under the connection's mutex only.
struct X11Desktop::Cache {
  struct Known {
    std::optional<bool> viewable;
    std::map<Key, Longs> longs;
    std::map<Key, Bytes> bytes;
    std::uint64_t used = 0;
  };

  explicit Cache(Connection& c) : conn(c) {
    if (!conn.ok()) return;
    active = conn.atom("_NET_ACTIVE_WINDOW");
    stacking = conn.atom("_NET_CLIENT_LIST_STACKING");
    supported = conn.atom("_NET_SUPPORTED");
    wm_state_atom = conn.atom("WM_STATE");
    net_wm_state = conn.atom("_NET_WM_STATE");
    above = conn.atom("_NET_WM_STATE_ABOVE");
    hidden = conn.atom("_NET_WM_STATE_HIDDEN");
    pid = conn.atom("_NET_WM_PID");
    net_wm_name = conn.atom("_NET_WM_NAME");
    utf8 = conn.atom("UTF8_STRING");
  }

  // Reads the notices that arrived and forgets what they changed. No request: XPending only reads
  // what the server has already sent.
  void drain() {
    Display* d = conn.display();
    while (XPending(d) > 0) {
      XEvent ev{};
      XNextEvent(d, &ev);
      switch (ev.type) {
        case PropertyNotify:
          if (auto it = windows.find(ev.xproperty.window); it != windows.end()) {
            Known& k = it->second;
            std::erase_if(k.longs, [&](const auto& e) { return e.first.first == ev.xproperty.atom; });
            std::erase_if(k.bytes, [&](const auto& e) { return e.first.first == ev.xproperty.atom; });
            if (ev.xproperty.atom == wm_state_atom) k.viewable.reset();
          }
          break;
        case MapNotify:
          forget_view(ev.xmap.window);
          break;
        case UnmapNotify:
          forget_view(ev.xunmap.window);
          break;
        case ReparentNotify:
          forget_view(ev.xreparent.window);
          break;
        case DestroyNotify:
          // The id may come back for another window: nothing of it is kept.
          windows.erase(ev.xdestroywindow.window);
          break;
        default:
          break;
      }
    }
  }

  void forget_view(::Window w) {
    if (auto it = windows.find(w); it != windows.end()) it->second.viewable.reset();
  }

  // The watched window, watching it from now on; null when it does not exist.
  Known* known(::Window w) {
    if (auto it = windows.find(w); it != windows.end()) {
      it->second.used = ++uses;
      return &it->second;
    }
    if (windows.size() >= kMaxWatched) let_go_oldest();
    Display* d = conn.display();
    // Watch first, then read: a change after the read always sends a notice.
    XSelectInput(d, w, w == conn.root() ? PropertyChangeMask : PropertyChangeMask | StructureNotifyMask);
    XWindowAttributes attrs{};
    const bool ok = XGetWindowAttributes(d, w, &attrs) != 0;
    if (conn.take_errors() != 0 || !ok) return nullptr;
    Known& k = windows[w];
    k.viewable = attrs.map_state == IsViewable;
    k.used = ++uses;
    return &k;
  }

  void let_go_oldest() {
    auto oldest = windows.end();
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if (it->first == conn.root()) continue;
      if (oldest == windows.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == windows.end()) return;
    XSelectInput(conn.display(), oldest->first, NoEventMask);
    (void)conn.take_errors();  // it may be gone already
    windows.erase(oldest);
  }

  Longs longs(::Window w, Atom property, Atom type) {
    Known* k = known(w);
    if (k == nullptr) return std::nullopt;
    const Key key{property, type};
    if (auto it = k->longs.find(key); it != k->longs.end()) return it->second;
    Longs v = conn.longs(w, property, type);
    if (conn.take_errors() != 0) {
      windows.erase(w);
      return std::nullopt;
    }
    k->longs[key] = v;
    return v;
  }

  Bytes bytes(::Window w, Atom property, Atom type) {
    Known* k = known(w);
    if (k == nullptr) return std::nullopt;
    const Key key{property, type};
    if (auto it = k->bytes.find(key); it != k->bytes.end()) return it->second;
    Bytes v = conn.bytes(w, property, type);
    if (conn.take_errors() != 0) {
      windows.erase(w);
      return std::nullopt;
    }
    k->bytes[key] = v;
    return v;
  }

  std::optional<unsigned long> first(::Window w, Atom property, Atom type) {
    auto v = longs(w, property, type);
    if (!v || v->empty()) return std::nullopt;
    return v->front();
  }

  bool viewable(::Window w) {
    Known* k = known(w);
    if (k == nullptr) return false;
    if (!k->viewable) {
      XWindowAttributes attrs{};
      const bool ok = XGetWindowAttributes(conn.display(), w, &attrs) != 0;
      if (conn.take_errors() != 0 || !ok) {
        windows.erase(w);
        return false;
      }
      k->viewable = attrs.map_state == IsViewable;
    }
    return *k->viewable;
  }

  std::optional<unsigned long> wm_state(::Window w) { return first(w, wm_state_atom, wm_state_atom); }

  bool state_has(::Window w, Atom state) {
    auto states = longs(w, net_wm_state, XA_ATOM);
    return states && std::find(states->begin(), states->end(), state) != states->end();
  }

  bool wm_supports(Atom a) {
    auto list = longs(conn.root(), supported, XA_ATOM);
    return list && std::find(list->begin(), list->end(), a) != list->end();
  }

  // Managed clients bottom to top; without a window manager's list, the root's children (read each
  // time: nothing announces their restacking to us).
  std::vector<::Window> stack() {
    if (auto list = longs(conn.root(), stacking, XA_WINDOW)) return std::vector<::Window>(list->begin(), list->end());
    auto out = conn.root_children_bottom_to_top();
    conn.take_errors();
    return out;
  }

  Connection& conn;
  std::unordered_map<::Window, Known> windows;
  std::uint64_t uses = 0;
  Atom active = 0, stacking = 0, supported = 0, wm_state_atom = 0, net_wm_state = 0, above = 0, hidden = 0, pid = 0,
       net_wm_name = 0, utf8 = 0;
};

X11Desktop::X11Desktop()
    : conn_ptr_(std::make_unique<Connection>()), conn_(*conn_ptr_), cache_(std::make_unique<Cache>(conn_)) {}
X11Desktop::~X11Desktop() = default;

WindowHandle X11Desktop::foreground_window() {
  if (!conn_.ok()) return 0;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  if (auto a = cache_->first(conn_.root(), cache_->active, XA_WINDOW))
    return *a;  // None while the desktop has the focus
  // No window manager that tells: the input focus, walked up to its top-level client.
  int revert = 0;
  ::Window focus = 0;
  ::Window active = 0;
  XGetInputFocus(conn_.display(), &focus, &revert);
  if (focus != None && focus != PointerRoot && focus != conn_.root()) active = conn_.client_above(focus);
  conn_.take_errors();
  return active;
}

ProcessId X11Desktop::window_process_id(WindowHandle window) {
  if (!conn_.ok() || window == 0) return 0;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  auto pid = cache_->first(xw(window), cache_->pid, XA_CARDINAL);
  return pid ? static_cast<ProcessId>(*pid) : 0;
}

// X has no per-thread window ownership, so there is no input to attach to.
ThreadId X11Desktop::window_thread_id(WindowHandle) { return 0; }
ThreadId X11Desktop::current_thread_id() { return 0; }
bool X11Desktop::attach_thread_input(ThreadId, ThreadId, bool) { return false; }

std::string X11Desktop::class_name(WindowHandle window) {
  if (!conn_.ok() || window == 0) return {};
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  auto v = cache_->bytes(xw(window), XA_WM_CLASS, XA_STRING);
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
  cache_->drain();
  if (auto v = cache_->bytes(xw(window), cache_->net_wm_name, cache_->utf8)) return *v;
  std::string out;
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
  conn_.take_errors();
  return out;
}

bool X11Desktop::is_window(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  return cache_->known(xw(window)) != nullptr;
}

bool X11Desktop::is_visible(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  if (cache_->viewable(xw(window))) return true;
  // A minimised window still counts as shown, as it does on Windows.
  return cache_->wm_state(xw(window)) == 3UL;
}

bool X11Desktop::is_minimised(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  return cache_->wm_state(xw(window)) == 3UL || cache_->state_has(xw(window), cache_->hidden);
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
  cache_->drain();
  if (cache_->wm_supports(cache_->active)) {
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
  cache_->drain();
  if (cache_->known(xw(window)) == nullptr) return false;
  const Atom above = cache_->above;
  if (topmost && cache_->state_has(xw(window), above)) {
    // Already always-on-top and above every other client: asking the window manager again would
    // only make it restack for nothing.
    const auto stack = cache_->stack();
    if (!stack.empty() && stack.back() == xw(window)) return true;
  }
  conn_.send_root_message(xw(window), "_NET_WM_STATE", topmost ? kNetWmStateAdd : kNetWmStateRemove,
                          static_cast<long>(above), 0, kSourcePager);
  if (topmost) {
    // To the top of the always-on-top layer, without taking the focus.
    conn_.send_root_message(xw(window), "_NET_RESTACK_WINDOW", kSourcePager, None, Above);
    restacks_sent_.fetch_add(1);
  }
  // Without a window manager to read the message, keep the property ourselves.
  if (!cache_->wm_supports(cache_->net_wm_state)) {
    if (topmost) {
      if (!cache_->state_has(xw(window), above)) {
        XChangeProperty(conn_.display(), xw(window), cache_->net_wm_state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&above), 1);
      }
      XRaiseWindow(conn_.display(), xw(window));
    } else {
      XDeleteProperty(conn_.display(), xw(window), cache_->net_wm_state);
    }
  }
  XFlush(conn_.display());
  return conn_.take_errors() == 0;
}

bool X11Desktop::has_topmost_style(WindowHandle window) {
  if (!conn_.ok() || window == 0) return false;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  return cache_->state_has(xw(window), cache_->above);
}

WindowHandle X11Desktop::window_above(WindowHandle window) {
  if (!conn_.ok() || window == 0) return 0;
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  const auto stack = cache_->stack();
  auto it = std::find(stack.begin(), stack.end(), xw(window));
  if (it == stack.end() || it + 1 == stack.end()) return 0;
  return *(it + 1);
}

std::vector<WindowHandle> X11Desktop::top_level_windows() {
  if (!conn_.ok()) return {};
  std::lock_guard lock(conn_.mutex());
  cache_->drain();
  const auto stack = cache_->stack();
  return std::vector<WindowHandle>(stack.rbegin(), stack.rend());
}

unsigned long X11Desktop::requests_sent() {
  if (!conn_.ok()) return 0;
  std::lock_guard lock(conn_.mutex());
  return NextRequest(conn_.display()) - 1;
}

ProcessId X11Desktop::current_process_id() { return static_cast<ProcessId>(getpid()); }

std::optional<std::string> X11Desktop::process_image_path(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

// X11 has no integrity levels: the server takes synthesised keys for every client alike.
bool X11Desktop::is_window_elevated_above_us(WindowHandle /*window*/) { return false; }

}  // namespace parlowick::platform::x11
