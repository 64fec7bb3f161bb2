// A small X client for the typing tests: one window that writes every character it receives as
// UTF-8 to its standard output. Options: --title TEXT, --above (an always-on-top window).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void put_utf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character a key symbol stands for, as Xlib's own conversion gives it for these ranges.
std::string text_of(KeySym ks) {
  std::string out;
  if (ks == XK_Return || ks == XK_KP_Enter) {
    out = "\n";
  } else if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) {
    put_utf8(out, ks);
  } else if ((ks & 0xFF000000UL) == 0x01000000UL) {
    put_utf8(out, ks & 0x00FFFFFFUL);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "receiver";
  bool above = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) title = argv[++i];
    if (std::strcmp(argv[i], "--above") == 0) above = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 240, 120, 0, 0, 0xFFFFFF);
  XStoreName(d, w, title.c_str());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint cls{const_cast<char*>("receiver"), const_cast<char*>("Receiver")};
  XSetClassHint(d, w, &cls);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  if (above) {
    const Atom state = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
  }
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapWindow(d, w);
  bool announced = false;
  for (;;) {
    XEvent ev{};
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify) {
      // As every well-behaved client does: keys typed through a changed map must be read with it.
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == MapNotify && !announced) {
      std::printf("ready %lu\n", w);
      std::fflush(stdout);
      announced = true;
    } else if (ev.type == KeyPress) {
      char buf[32];
      KeySym ks = NoSymbol;
      XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
      const std::string t = text_of(ks);
      if (!t.empty()) {
        std::fwrite(t.data(), 1, t.size(), stdout);
        std::fflush(stdout);
      }
    }
  }
}
