// Xlib first: it defines `Status` as a macro, which our own Status must not meet.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

#include <algorithm>

#include "shell/gtk/x11_shortcuts.hpp"

namespace parlowick::shell {

namespace {

// Lock keys that must not change whether a shortcut fires.
constexpr unsigned kNumLock = Mod2Mask;
constexpr unsigned kIgnored[] = {0, LockMask, kNumLock, LockMask | kNumLock};
constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

unsigned modifiers_of(const Accelerator& a) {
  return (a.ctrl ? ControlMask : 0u) | (a.alt ? Mod1Mask : 0u) | (a.shift ? ShiftMask : 0u) | (a.super ? Mod4Mask : 0u);
}

}  // namespace

X11Shortcuts::X11Shortcuts(Notify notify) : notify_(std::move(notify)) {}

X11Shortcuts::~X11Shortcuts() {
  remove_all();
  if (filtering_) gdk_window_remove_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&X11Shortcuts::filter), this);
}

Status X11Shortcuts::add(const std::string& label, const std::string& text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  Display* dpy = x_display();
  if (dpy == nullptr) return fail("Global shortcuts need an X11 display.");
  for (const auto& e : entries_) {
    if (e.accelerator == *parsed) return fail("The shortcut " + text + " is already registered.");
  }
  const KeySym sym = XStringToKeysym(parsed->keysym.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (code == 0) return fail("The key of the shortcut " + text + " is not on this keyboard.");

  Entry entry{label, text, *parsed, code, modifiers_of(*parsed), false};
  GdkDisplay* gdisplay = gdk_display_get_default();
  const ::Window root = DefaultRootWindow(dpy);
  // Another client holding the keys answers BadAccess; trap it instead of dying.
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned extra : kIgnored) {
    XGrabKey(dpy, code, entry.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  const int error = gdk_x11_display_error_trap_pop(gdisplay);
  if (error != 0) {
    ungrab(entry);
    return fail("The shortcut " + text + " is already in use by another application.");
  }
  if (!filtering_) {
    // Key repeat then sends presses only, so a held key gives one press and one release.
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    gdk_window_add_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&X11Shortcuts::filter), this);
    filtering_ = true;
  }
  entries_.push_back(std::move(entry));
  return ok();
}

void X11Shortcuts::ungrab(const Entry& entry) {
  Display* dpy = x_display();
  if (dpy == nullptr) return;
  GdkDisplay* gdisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned extra : kIgnored) XUngrabKey(dpy, entry.keycode, entry.modifiers | extra, DefaultRootWindow(dpy));
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(gdisplay);
}

Status X11Shortcuts::remove(const std::string& text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.accelerator == *parsed; });
  if (it != entries_.end()) {
    ungrab(*it);
    entries_.erase(it);
  }
  return ok();
}

void X11Shortcuts::remove_all() {
  for (const auto& e : entries_) ungrab(e);
  entries_.clear();
}

void X11Shortcuts::remove_window(const std::string& label) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->label == label) {
      ungrab(*it);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<bool> X11Shortcuts::contains(const std::string& text) const {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.accelerator == *parsed; });
}

int X11Shortcuts::filter(void* xevent, void*, void* self) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type == KeyPress || ev->type == KeyRelease) {
    static_cast<X11Shortcuts*>(self)->on_key(ev->xkey.keycode, ev->xkey.state, ev->type == KeyPress);
  }
  return GDK_FILTER_CONTINUE;
}

void X11Shortcuts::on_key(unsigned keycode, unsigned state, bool press) {
  // Copy what to tell first: a notice may lead to changes of the list.
  std::vector<std::pair<std::string, std::string>> pressed, released;
  for (auto& e : entries_) {
    if (e.keycode != keycode) continue;
    if (press) {
      if ((state & kRelevant) != e.modifiers || e.down) continue;
      e.down = true;
      pressed.emplace_back(e.label, e.text);
    } else if (e.down) {
      e.down = false;
      released.emplace_back(e.label, e.text);
    }
  }
  for (const auto& [label, text] : pressed) notify_(label, text, true);
  for (const auto& [label, text] : released) notify_(label, text, false);
}

}  // namespace parlowick::shell
