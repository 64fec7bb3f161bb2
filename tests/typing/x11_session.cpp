#include "typing/x11_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlowick::testing {
namespace {

// The window named by `window`'s _NET_SUPPORTING_WM_CHECK, or 0.
Window check_window(Display* d, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, window, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW, &type,
                     &format, &n, &after, &data);
  Window found = 0;
  if (data != nullptr && n == 1) found = *reinterpret_cast<Window*>(data);
  if (data != nullptr) XFree(data);
  return found;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The root's property outlives a window manager that was stopped: it counts only while the window it
// names still exists and names itself.
bool wm_running(Display* d) {
  const Window check = check_window(d, DefaultRootWindow(d));
  if (check == 0) return false;
  XSync(d, False);
  auto* previous = XSetErrorHandler(ignore_x_error);
  const bool running = check_window(d, check) == check;
  XSync(d, False);
  XSetErrorHandler(previous);
  return running;
}

}  // namespace

OwnWindow::OwnWindow(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 400, 40, 200, 80, 0, 0, 0xDDDDDD);
  window_ = w;
  XStoreName(d, w, title.c_str());
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint cls{const_cast<char*>("parlowick"), const_cast<char*>("Parlowick")};
  XSetClassHint(d, w, &cls);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XMapWindow(d, w);
  XSync(d, False);
}

OwnWindow::~OwnWindow() {
  auto* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

WindowManager::WindowManager() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  display_ok_ = true;
  if (!wm_running(d)) {
    // openbox binds Alt+Space to its window menu; the tests never press it.
    openbox_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    wait_until([&] { return wm_running(d); });
  }
  ok_ = wm_running(d);
  // A window manager that has just started may still miss a window mapped right away: wait until it
  // manages a probe window of ours.
  if (openbox_ && ok_) {
    ok_ = false;
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    for (int attempt = 0; attempt < 10 && !ok_; ++attempt) {
      const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(d, probe);
      XSync(d, False);
      ok_ = wait_until(
          [&] {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, probe, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data);
            if (data != nullptr) XFree(data);
            return n > 0;
          },
          std::chrono::milliseconds(1000));
      XDestroyWindow(d, probe);
      XSync(d, False);
    }
  }
  XCloseDisplay(d);
}

unsigned long active_window_on_server() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                     &type, &format, &n, &after, &data);
  unsigned long active = 0;
  if (data != nullptr && n == 1) active = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return active;
}

void press_shift(bool down) {
  Display* d = XOpenDisplay(nullptr);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), down ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

void press_key(const char* keysym, bool down) {
  Display* d = XOpenDisplay(nullptr);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(keysym)), down ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

void tap_caps_lock() {
  Display* d = XOpenDisplay(nullptr);
  const KeyCode caps = XKeysymToKeycode(d, XK_Caps_Lock);
  XTestFakeKeyEvent(d, caps, True, CurrentTime);
  XTestFakeKeyEvent(d, caps, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

bool caps_lock_on() {
  Display* d = XOpenDisplay(nullptr);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  return (mask & LockMask) != 0;
}

}  // namespace parlowick::testing
