// Global shortcuts from the page of the real window, with key presses from XTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "shell/gtk_e2e_fixture.hpp"

// Xlib last: its macros (None, Bool, Status...) must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using e2e::json;

// A second X client: types keys and holds a grab of its own.
class Keyboard {
 public:
  Keyboard() : dpy_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
    XSync(dpy_, False);
  }
  void grab(KeySym sym, unsigned modifiers) {
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, sym), modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

// The page's notices so far, once there are at least `count` (or ten seconds have passed).
// The notices so far, once there are `count` of them (or after 10 s).
std::string notices_once_there_are_script(int count) {
  return "for (let i = 0; i < 400 && window.notices.length < " + std::to_string(count) +
         "; i++) await new Promise(r => setTimeout(r, 25));\nreturn window.notices;";
}

class ShellShortcutsE2E : public e2e::RealWindow {
 protected:
  void SetUp() override {
    RealWindow::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(keyboard_.ok());
    EXPECT_EQ(script(R"(
        const w = window.__PARLOWICK__;
        window.notices = [];
        if (!window.listening) window.listening = await w.listen("global-shortcut", e => window.notices.push(e.payload));
        await w.invoke("plugin:global-shortcut|unregister_all");
        return "ready";)"),
              "ready");
  }
  void TearDown() override {
    if (real_ != nullptr) script(R"(await window.__PARLOWICK__.invoke("plugin:global-shortcut|unregister_all");)");
  }
  void press(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) keyboard_.key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) keyboard_.key(*it, false);
  }
  json notices_once_there_are(int count) { return script(notices_once_there_are_script(count)); }
  static json notice(const char* shortcut, const char* state) { return json{{"shortcut", shortcut}, {"state", state}}; }

  Keyboard keyboard_;
};

TEST_F(ShellShortcutsE2E, PressAndReleaseReachThePageOnce) {
  EXPECT_EQ(script(R"(
      const w = window.__PARLOWICK__;
      await w.invoke("plugin:global-shortcut|register", {shortcut: "CommandOrControl+Shift+F9"});
      return await w.invoke("plugin:global-shortcut|is_registered", {shortcut: "shift+ctrl+f9"});)"),
            true);

  // Held a while: key repeat sends no second press.
  keyboard_.key(XK_Control_L, true);
  keyboard_.key(XK_Shift_L, true);
  keyboard_.key(XK_F9, true);
  std::this_thread::sleep_for(100ms);
  keyboard_.key(XK_F9, false);
  keyboard_.key(XK_Shift_L, false);
  keyboard_.key(XK_Control_L, false);
  // The same key without its modifiers is not the shortcut; the next real press shows it went by.
  press({XK_F9});
  press({XK_Control_L, XK_Shift_L, XK_F9});

  const json pressed = notice("CommandOrControl+Shift+F9", "Pressed");
  const json released = notice("CommandOrControl+Shift+F9", "Released");
  EXPECT_EQ(notices_once_there_are(4), json::array({pressed, released, pressed, released}));
}

TEST_F(ShellShortcutsE2E, KeysHeldElsewhereOrUnknownAreRefused) {
  keyboard_.grab(XK_F8, ControlMask | Mod1Mask);
  const auto refused = script(R"(
      const w = window.__PARLOWICK__;
      const out = [];
      for (const s of ["CommandOrControl+Alt+F8", "Hyper+X", "CommandOrControl+Shift+F9", "CommandOrControl+Shift+F9"]) {
        try { await w.invoke("plugin:global-shortcut|register", {shortcut: s}); out.push("registered"); }
        catch (e) { out.push(e); }
      }
      out.push(await w.invoke("plugin:global-shortcut|is_registered", {shortcut: "CommandOrControl+Alt+F8"}));
      return out;)");
  ASSERT_TRUE(refused.is_array());
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_EQ(refused[0], "The shortcut CommandOrControl+Alt+F8 is already in use by another application.");
  EXPECT_THAT(refused[1].get<std::string>(), ::testing::HasSubstr("unknown modifier"));
  EXPECT_EQ(refused[2], "registered");
  EXPECT_EQ(refused[3], "The shortcut CommandOrControl+Shift+F9 is already registered.");
  EXPECT_EQ(refused[4], false);
}

TEST_F(ShellShortcutsE2E, AfterUnregisterAllTheKeysGoBack) {
  EXPECT_EQ(script(R"(
      const w = window.__PARLOWICK__;
      await w.invoke("plugin:global-shortcut|register", {shortcut: "CommandOrControl+Shift+F9"});
      await w.invoke("plugin:global-shortcut|unregister_all");
      // A witness: once its notices are in, a notice of the released keys would be too.
      await w.invoke("plugin:global-shortcut|register", {shortcut: "CommandOrControl+Shift+F10"});
      return await w.invoke("plugin:global-shortcut|is_registered", {shortcut: "CommandOrControl+Shift+F9"});)"),
            false);
  press({XK_Control_L, XK_Shift_L, XK_F9});
  press({XK_Control_L, XK_Shift_L, XK_F10});
  EXPECT_EQ(notices_once_there_are(2), json::array({notice("CommandOrControl+Shift+F10", "Pressed"),
                                                    notice("CommandOrControl+Shift+F10", "Released")}));
}

}  // namespace
}  // namespace parlowick::shell
