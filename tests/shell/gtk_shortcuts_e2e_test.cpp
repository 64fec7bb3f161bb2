// Global shortcuts from the page of the real window, with key presses from XTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "shell/gtk/gtk_shell.hpp"

// Xlib last: its macros (None, Bool, Status...) must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlowick::shell {
const AssetTable& e2e_page();
}

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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

TEST(ShellShortcutsE2E, PressedAndReleasedReachThePage) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.ok());
  const auto data = std::filesystem::temp_directory_path() / ("parlowick-keys-e2e-" + std::to_string(::getpid()));
  std::mutex mutex;
  std::condition_variable cv;
  bool loaded = false;

  GtkShellOptions options;
  options.page = &e2e_page();
  options.web_data_dir = data;
  options.page_loaded = [&](const std::string&) {
    std::lock_guard lock(mutex);
    loaded = true;
    cv.notify_all();
  };
  GtkShell shell(options);

  auto script = [&](const std::string& body) -> json {
    auto future = shell.run_script("main", body);
    if (future.wait_for(60s) != std::future_status::ready) return "timed out";
    auto result = future.get();
    return result ? json::parse(*result) : json("failed: " + result.error());
  };

  std::thread driver([&] {
    {
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, 60s, [&] { return loaded; })) {
        ADD_FAILURE() << "the page never loaded";
        shell.exit(1);
        return;
      }
    }
    EXPECT_EQ(script(R"(
      const w = window.__PARLOWICK__;
      window.notices = [];
      await w.listen("global-shortcut", e => window.notices.push(e.payload));
      await w.invoke("plugin:global-shortcut|unregister_all");
      await w.invoke("plugin:global-shortcut|register", {shortcut: "CommandOrControl+Shift+F9"});
      return await w.invoke("plugin:global-shortcut|is_registered", {shortcut: "shift+ctrl+f9"});)"),
              true);

    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_Shift_L, true);
    keyboard.key(XK_F9, true);
    std::this_thread::sleep_for(100ms);
    keyboard.key(XK_F9, false);
    keyboard.key(XK_Shift_L, false);
    keyboard.key(XK_Control_L, false);
    // The same key without its modifiers is not the shortcut.
    keyboard.key(XK_F9, true);
    keyboard.key(XK_F9, false);

    const std::string wait_two = R"(
      for (let i = 0; i < 200 && window.notices.length < 2; i++) await new Promise(r => setTimeout(r, 25));
      await new Promise(r => setTimeout(r, 200));
      return window.notices;)";
    EXPECT_EQ(script(wait_two), json::parse(R"([{"shortcut":"CommandOrControl+Shift+F9","state":"Pressed"},
                                                 {"shortcut":"CommandOrControl+Shift+F9","state":"Released"}])"));

    // Keys another application holds are refused with a text; unknown keys too.
    keyboard.grab(XK_F8, ControlMask | Mod1Mask);
    const auto refused = script(R"(
      const w = window.__PARLOWICK__;
      const out = [];
      for (const s of ["CommandOrControl+Alt+F8", "Hyper+X", "CommandOrControl+Shift+F9"]) {
        try { await w.invoke("plugin:global-shortcut|register", {shortcut: s}); out.push("registered"); }
        catch (e) { out.push(e); }
      }
      out.push(await w.invoke("plugin:global-shortcut|is_registered", {shortcut: "CommandOrControl+Alt+F8"}));
      return out;)");
    ASSERT_TRUE(refused.is_array());
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_EQ(refused[0], "The shortcut CommandOrControl+Alt+F8 is already in use by another application.");
    EXPECT_THAT(refused[1].get<std::string>(), ::testing::HasSubstr("unknown modifier"));
    EXPECT_EQ(refused[2], "The shortcut CommandOrControl+Shift+F9 is already registered.");
    EXPECT_EQ(refused[3], false);

    // After unregister_all the keys go back to the other applications.
    EXPECT_EQ(script(R"(
      await window.__PARLOWICK__.invoke("plugin:global-shortcut|unregister_all");
      window.notices = [];
      return await window.__PARLOWICK__.invoke("plugin:global-shortcut|is_registered", {shortcut: "CommandOrControl+Shift+F9"});)"),
              false);
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_Shift_L, true);
    keyboard.key(XK_F9, true);
    keyboard.key(XK_F9, false);
    keyboard.key(XK_Shift_L, false);
    keyboard.key(XK_Control_L, false);
    EXPECT_EQ(script(R"(await new Promise(r => setTimeout(r, 300)); return window.notices.length;)"), 0);

    shell.exit(0);
  });
  EXPECT_EQ(shell.run({}), 0);
  driver.join();
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace parlowick::shell
