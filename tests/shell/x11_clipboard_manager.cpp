// A clipboard manager for the exit tests: it owns CLIPBOARD_MANAGER and answers a SAVE_TARGETS
// request as the desktop's managers do. It converts CLIPBOARD (as UTF8_STRING) from its owner,
// prints "saved <the text in hexadecimal>", answers the request with a success notice, and then
// owns CLIPBOARD itself, serving the saved text, so the text outlives the program that set it.
// It prints "ready" once it owns CLIPBOARD_MANAGER, and ends by itself after 60 s, so it never
// outlives a test.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

struct Atoms {
  Atom manager, save_targets, clipboard, targets, utf8, incoming, stamp;
  explicit Atoms(Display* d)
      : manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
        save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
        clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        incoming(XInternAtom(d, "PARLOWICK_SAVED", False)),
        stamp(XInternAtom(d, "PARLOWICK_STAMP", False)) {}
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The server's time now, from a property change of our own window (ownership needs a real time).
Time server_time(Display* d, const Atoms& a, Window w) {
  XChangeProperty(d, w, a.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev{};
  XWindowEvent(d, w, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

void notify(Display* d, const XSelectionRequestEvent& req, Atom property) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = property;
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

// A request for CLIPBOARD, once this manager holds the saved text.
void serve_clipboard(Display* d, const Atoms& a, const XSelectionRequestEvent& req, const std::string& text) {
  const Atom property = req.property == None ? req.target : req.property;
  if (req.target == a.targets) {
    const Atom offered[] = {a.targets, a.utf8};
    XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
  } else if (req.target == a.utf8) {
    XChangeProperty(d, req.requestor, property, a.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  } else {
    return notify(d, req, None);
  }
  notify(d, req, property);
}

}  // namespace

int main() {
  alarm(60);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Atoms a(d);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  XSetSelectionOwner(d, a.manager, w, server_time(d, a, w));
  if (XGetSelectionOwner(d, a.manager) != w) return 3;
  say("ready");

  std::optional<XSelectionRequestEvent> saving;  // the SAVE_TARGETS request being served
  std::optional<std::string> saved;
  for (;;) {
    XEvent ev{};
    XNextEvent(d, &ev);
    if (ev.type == SelectionRequest) {
      const auto& req = ev.xselectionrequest;
      if (req.selection == a.clipboard && saved) {
        serve_clipboard(d, a, req, *saved);
      } else if (req.selection == a.manager && req.target == a.save_targets && !saving) {
        saving = req;
        XConvertSelection(d, a.clipboard, a.utf8, a.incoming, w, CurrentTime);
        XFlush(d);
      } else {
        notify(d, req, None);
      }
    } else if (ev.type == SelectionNotify && ev.xselection.selection == a.clipboard && saving) {
      std::optional<std::string> text;
      if (ev.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, w, a.incoming, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
        if (data != nullptr && type == a.utf8) text = std::string(reinterpret_cast<char*>(data), n);
        if (data != nullptr) XFree(data);
      }
      const auto request = *saving;
      saving.reset();
      if (!text) {
        say("save failed");
        notify(d, request, None);
        continue;
      }
      saved = text;
      say("saved " + hex(*text));
      notify(d, request, request.property == None ? request.target : request.property);
      XSetSelectionOwner(d, a.clipboard, w, server_time(d, a, w));
    }
  }
}
