// Drags files onto another client's window with the XDND protocol, as a file manager does:
//   x11_drag_source --pid <pid of the target's process> [--at <x>,<y>]... [--hold] <file>...
// It finds that process's top-level window that takes drops, offers the files as text/uri-list,
// moves over the given points of the window in turn (its centre when none is given), drops them
// once the target accepts at the last point, and serves the list when asked.
// With --hold the pointer rests at the last point once accepted, sending nothing, until SIGUSR1
// drops or SIGUSR2 leaves (as a drag cancelled with Escape or taken out of the window does); after
// 20 s it leaves by itself.
// Prints "accepted", "resting", "dropped", "left" and "finished <0|1>"; exit code 0 when the target
// took the drop, or left as asked with --hold.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_asked = 0;  // the signal that ends a resting drag
void ask(int signal) { g_asked = signal; }

struct Point {
  int x, y;
};

struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, copy, uri_list, client_list, pid, stamp;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        client_list(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        pid(XInternAtom(d, "_NET_WM_PID", False)),
        stamp(XInternAtom(d, "E2E_DRAG_TIME", False)) {}
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<unsigned long> property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, type, &actual, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// The window of `pid` that announces XdndAware: a managed client or a window inside one.
Window drop_window(Display* d, const Atoms& a, unsigned long pid) {
  const Window root = DefaultRootWindow(d);
  std::function<Window(Window)> aware_below = [&](Window w) -> Window {
    if (!property(d, w, a.aware, XA_ATOM).empty()) return w;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &r, &parent, &children, &n) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) found = aware_below(children[i]);
    if (children != nullptr) XFree(children);
    return found;
  };
  for (const unsigned long client : property(d, root, a.client_list, XA_WINDOW)) {
    const auto owner = property(d, client, a.pid, XA_CARDINAL);
    if (owner.empty() || owner[0] != pid) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, client, &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (const Window w = aware_below(client)) return w;
  }
  return 0;
}

std::string file_uri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &ev);
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long pid = 0;
  std::vector<std::string> files;
  std::vector<Point> points;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    Point p{};
    if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc) {
      pid = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &p.x, &p.y) != 2) return 2;
      points.push_back(p);
    } else if (std::strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else {
      files.emplace_back(argv[i]);
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || pid == 0 || files.empty()) return 2;
  struct sigaction on_signal {};
  on_signal.sa_handler = ask;
  sigaction(SIGUSR1, &on_signal, nullptr);
  sigaction(SIGUSR2, &on_signal, nullptr);
  const Atoms a(d);
  const Window root = DefaultRootWindow(d);
  std::string uris;
  for (const auto& f : files) uris += file_uri(f) + "\r\n";

  const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  // Ownership and the drop need a real server time: a property change of our own gives one.
  XChangeProperty(d, source, a.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent stamp{};
  XWindowEvent(d, source, PropertyChangeMask, &stamp);
  const Time now = stamp.xproperty.time;
  XSetSelectionOwner(d, a.selection, source, now);

  Window target = 0;
  const auto find_deadline = Clock::now() + std::chrono::seconds(10);
  while ((target = drop_window(d, a, pid)) == 0 && Clock::now() < find_deadline) usleep(50 * 1000);
  if (target == 0) {
    say("no window of that process takes drops");
    return 3;
  }
  const auto version = property(d, target, a.aware, XA_ATOM);
  const long use_version = std::min<long>(5, static_cast<long>(version.empty() ? 0 : version[0]));
  XWindowAttributes attributes{};
  XGetWindowAttributes(d, target, &attributes);
  if (points.empty()) points.push_back({attributes.width / 2, attributes.height / 2});
  const auto root_at = [&](Point p) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, target, root, p.x, p.y, &x, &y, &child);
    return (static_cast<long>(x) << 16) | (y & 0xFFFF);
  };

  send(d, target, a.enter, static_cast<long>(source), use_version << 24, static_cast<long>(a.uri_list), 0, 0);
  bool accepted = false, dropped = false, left = false, resting = false;
  std::optional<bool> finished;
  std::size_t point = 0;
  bool moved = true;  // the pointer went on to the next point: tell the target at once
  auto next_position = Clock::now();
  const auto accept_deadline = Clock::now() + std::chrono::seconds(10);
  auto rest_deadline = accept_deadline;
  const auto finish_deadline = [&] { return (resting ? rest_deadline : accept_deadline) + std::chrono::seconds(10); };
  const auto drop_now = [&] {
    send(d, target, a.drop, static_cast<long>(source), 0, static_cast<long>(now), 0, 0);
    dropped = true;
    say("dropped");
  };
  while (!finished && !left &&
         Clock::now() < (dropped   ? finish_deadline()
                         : resting ? rest_deadline
                                   : accept_deadline)) {
    // A point is left once the target answered there; the last is repeated until the target accepts:
    // it may answer "not yet" while its page decides.
    if (!accepted && (moved || Clock::now() >= next_position)) {
      send(d, target, a.position, static_cast<long>(source), 0, root_at(points[point]), static_cast<long>(now),
           static_cast<long>(a.copy));
      moved = false;
      next_position = Clock::now() + std::chrono::milliseconds(100);
    }
    if (resting && !dropped && g_asked != 0) {
      if (g_asked == SIGUSR1) {
        drop_now();
      } else {
        send(d, target, a.leave, static_cast<long>(source), 0, 0, 0, 0);
        left = true;
        say("left");
      }
    }
    while (XPending(d) > 0) {
      XEvent ev{};
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == a.status) {
        if (point + 1 < points.size()) {
          ++point;
          moved = true;
        } else if ((ev.xclient.data.l[1] & 1) != 0 && !accepted) {
          accepted = true;
          say("accepted");
          if (hold) {
            resting = true;
            rest_deadline = Clock::now() + std::chrono::seconds(20);
            say("resting");
          } else {
            drop_now();
          }
        }
      } else if (ev.type == ClientMessage && ev.xclient.message_type == a.finished) {
        finished = use_version < 5 || (ev.xclient.data.l[1] & 1) != 0;
      } else if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        if (req.selection == a.selection && req.target == a.uri_list) {
          reply.property = req.property == None ? req.target : req.property;
          XChangeProperty(d, req.requestor, reply.property, a.uri_list, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        }
        XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
      }
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 20);
  }
  if (left) {
    say("finished 0");
    return g_asked == SIGUSR2 ? 0 : 1;
  }
  if (!dropped) {
    send(d, target, a.leave, static_cast<long>(source), 0, 0, 0, 0);
    say("left");
  }
  say("finished " + std::string(finished.value_or(false) ? "1" : "0"));
  return finished.value_or(false) ? 0 : 1;
}
