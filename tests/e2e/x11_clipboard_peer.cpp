// Another X client around the clipboard, for the reading tests. Modes:
//   --title T --selected TEXT   a window with TEXT selected (it owns PRIMARY); Ctrl+C puts TEXT on
//                               the clipboard, as an editor's copy does (an empty TEXT: nothing
//                               is selected, and Ctrl+C leaves the clipboard alone)
//   --clipboard TEXT            owns the clipboard with TEXT from the start, as an app the user
//                               copied from earlier
//   --read                      prints the clipboard's text and ends (exit code 1: no text in 3 s)
// The owners print "ready <window>" once they serve, "copied" (or "nothing to copy") after each
// Ctrl+C, and "lost" when another client takes the clipboard from them. Texts are served as UTF8_STRING or STRING.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Atoms {
  Atom clipboard, targets, utf8, text, wm_name, wm_pid, incoming;
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        wm_name(XInternAtom(d, "_NET_WM_NAME", False)),
        wm_pid(XInternAtom(d, "_NET_WM_PID", False)),
        incoming(XInternAtom(d, "E2E_CLIPBOARD", False)) {}
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Answers one request for `selection`, holding `text`.
void serve(Display* d, const Atoms& a, const XSelectionRequestEvent& req, const std::string& text) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = req.property == None ? req.target : req.property;
  if (req.target == a.targets) {
    const Atom offered[] = {a.targets, a.utf8, XA_STRING, a.text};
    XChangeProperty(d, req.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 4);
  } else if (req.target == a.utf8 || req.target == XA_STRING || req.target == a.text) {
    const Atom type = req.target == a.text ? a.utf8 : req.target;
    XChangeProperty(d, req.requestor, reply.property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  } else {
    reply.property = None;
  }
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

Window make_window(Display* d, const Atoms& a, const std::string& title, bool visible) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 60, 60, 320, 120, 0, 0, 0xFFFFFF);
  XStoreName(d, w, title.c_str());
  XChangeProperty(d, w, a.wm_name, a.utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, a.wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
  if (visible) XMapWindow(d, w);
  return w;
}

// The server's time now, from a property change of our own window (ownership needs a real time).
Time server_time(Display* d, const Atoms& a, Window w) {
  XChangeProperty(d, w, a.incoming, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev{};
  XWindowEvent(d, w, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

int read_clipboard(Display* d, const Atoms& a) {
  const Window w = make_window(d, a, "clipboard reader", false);
  XConvertSelection(d, a.clipboard, a.utf8, a.incoming, w, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) > 0) {
      XEvent ev{};
      XNextEvent(d, &ev);
      if (ev.type != SelectionNotify || ev.xselection.selection != a.clipboard) continue;
      if (ev.xselection.property == None) return 1;
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, w, a.incoming, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
      const std::string text = data != nullptr ? std::string(reinterpret_cast<char*>(data), n) : std::string();
      if (data != nullptr) XFree(data);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      return 0;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 50);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "clipboard peer", selected, clipboard;
  bool has_selected = false, has_clipboard = false, read = false;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (std::strcmp(argv[i], "--title") == 0 && value)
      title = argv[++i];
    else if (std::strcmp(argv[i], "--selected") == 0 && value)
      selected = argv[++i], has_selected = true;
    else if (std::strcmp(argv[i], "--clipboard") == 0 && value)
      clipboard = argv[++i], has_clipboard = true;
    else if (std::strcmp(argv[i], "--read") == 0)
      read = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Atoms a(d);
  if (read) return read_clipboard(d, a);
  if (!has_selected && !has_clipboard) return 2;

  const Window w = make_window(d, a, title, has_selected);
  bool own_clipboard = false;
  auto take_clipboard = [&](Time when) {
    XSetSelectionOwner(d, a.clipboard, w, when);
    own_clipboard = XGetSelectionOwner(d, a.clipboard) == w;
  };
  if (has_clipboard) {
    take_clipboard(server_time(d, a, w));
    if (!own_clipboard) return 3;
    say("ready " + std::to_string(w));
  }
  for (;;) {
    XEvent ev{};
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == MapNotify && has_selected) {
      if (!selected.empty()) XSetSelectionOwner(d, XA_PRIMARY, w, server_time(d, a, w));
      say("ready " + std::to_string(w));
    } else if (ev.type == KeyPress && has_selected) {
      char buf[8];
      KeySym ks = NoSymbol;
      XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
      if ((ev.xkey.state & ControlMask) != 0 && (ks == XK_c || ks == XK_C) && selected.empty()) {
        say("nothing to copy");
      } else if ((ev.xkey.state & ControlMask) != 0 && (ks == XK_c || ks == XK_C)) {
        clipboard = selected;
        take_clipboard(ev.xkey.time);
        say(own_clipboard ? "copied" : "copy failed");
      }
    } else if (ev.type == SelectionRequest) {
      const bool primary = ev.xselectionrequest.selection == XA_PRIMARY;
      serve(d, a, ev.xselectionrequest, primary ? selected : clipboard);
    } else if (ev.type == SelectionClear && ev.xselectionclear.selection == a.clipboard) {
      own_clipboard = false;
      say("lost");
    }
  }
}
