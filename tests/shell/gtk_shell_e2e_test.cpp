// The real window: GTK + WebKitGTK showing the embedded test page, driven through the page's own
// bridge object, as the page does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/gtk_e2e_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parlowick::shell::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A script that calls `call` ("name", args...) and answers how it settled.
std::string catching(const std::string& call) {
  return R"(
    try { await window.__PARLOWICK__.invoke()" +
         call + R"(); return "resolved"; }
    catch (e) { return {type: typeof e, value: e}; })";
}

json rejection(const std::string& text) { return json{{"type", "string"}, {"value", text}}; }

// The window functions a window offers through its Motif hints (flags, functions, ...), if it sets them.
std::optional<unsigned long> motif_functions(std::uintptr_t window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> functions;
  if (XGetWindowProperty(display, static_cast<::Window>(window), hints, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count >= 2) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    if (values[0] & 1) functions = values[1];  // MWM_HINTS_FUNCTIONS
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return functions;
}

// The input hint of a window's WM_HINTS: whether it takes the keyboard focus; none when unset.
std::optional<bool> input_hint(std::uintptr_t window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<bool> input;
  if (XWMHints* hints = XGetWMHints(display, static_cast<::Window>(window))) {
    if (hints->flags & InputHint) input = hints->input != False;
    XFree(hints);
  }
  XCloseDisplay(display);
  return input;
}

// Polls `done` until it holds, for at most ten seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

using ShellE2E = RealWindow;

TEST_F(ShellE2E, TheBridgeIsInThePageWithTheWindowsLabel) {
  EXPECT_EQ(script("return window.__PARLOWICK__.label;"), "main");
  EXPECT_EQ(script("return document.getElementById('status').textContent;"), "Parlowick shell: window main");
  auto main = shell().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->native_handle());
  EXPECT_EQ(main->native_handle()->kind, NativeHandle::Kind::X11);

  // The bridge is frozen and cannot be replaced.
  EXPECT_EQ(script(R"(
      try { window.__PARLOWICK__ = {}; } catch (e) {}
      try { window.__PARLOWICK__.invoke = null; } catch (e) {}
      return typeof window.__PARLOWICK__.invoke;)"),
            "function");
  // A message that does not come through the top frame's bridge carries no valid secret.
  EXPECT_EQ(script(R"(
      return await window.webkit.messageHandlers.parlowick.postMessage(
          JSON.stringify({t: "guessed", n: "echo", a: {}}));)"),
            "e\"Calls are accepted only from the top frame of the program's own page.\"");
}

TEST_F(ShellE2E, CommandsAnswerThroughTheRealChannel) {
  EXPECT_EQ(script(R"(return await window.__PARLOWICK__.invoke("echo", {text: "héllo \"€\"", n: 1.5});)"),
            (json{{"args", {{"text", "héllo \"€\""}, {"n", 1.5}}}, {"window", "main"}}));

  // Raw bytes arrive as an ArrayBuffer, byte for byte; 256 bytes of the pattern hold every byte value.
  // They come through the web extension when it is loaded, else from the scheme under a token.
  for (std::size_t size : {0u, 1u, 256u, 200'000u, 2'000'000u}) {
    SCOPED_TRACE(size);
    const auto handed = real_->bytes_handed("main").size();
    const auto fetched = real_->kept_bytes_fetched("main").size();
    EXPECT_EQ(script(R"(
        const b = await window.__PARLOWICK__.invoke("bytes", {size: )" +
                     std::to_string(size) + R"(});
        if (!(b instanceof ArrayBuffer)) return "not an ArrayBuffer: " + Object.prototype.toString.call(b);
        const u = new Uint8Array(b);
        for (let i = 0; i < u.length; i++) if (u[i] !== ((i * 31 + 7) & 255)) return "byte " + i + " differs";
        return u.length;)"),
              size);
    const bool through_extension = RealShell::with_extension();
    EXPECT_EQ(real_->bytes_handed("main").size(), handed + (through_extension ? 1 : 0));
    EXPECT_EQ(real_->kept_bytes_fetched("main").size(), fetched + (through_extension ? 0 : 1));
  }

  // Rejections are the plain value; unknown names are not found.
  EXPECT_EQ(script(catching(R"("fail")")), rejection("The window you were typing in has closed. Nothing was typed."));
  EXPECT_EQ(script(catching(R"("drop")")), rejection("The command ended without an answer."));
  EXPECT_EQ(script(catching(R"("installed_piper_voices")")), rejection("Command installed_piper_voices not found"));
  EXPECT_EQ(script(catching(R"("plugin:window|maximize")")), rejection("Command plugin:window|maximize not found"));
}

TEST_F(ShellE2E, RawAnswersKeptForFetchingGoOnceAndOnlyWithTheirToken) {
  if (RealShell::with_extension()) GTEST_SKIP() << "the web extension hands raw answers over; nothing is fetched";
  EXPECT_EQ(script(R"(return (await window.__PARLOWICK__.invoke("bytes", {size: 3})).byteLength;)"), 3);
  const auto fetched = real_->kept_bytes_fetched("main");
  ASSERT_FALSE(fetched.empty());
  // The bridge fetched the answer under its token: asking again, or for a token never given, fails.
  const auto again = [&](const std::string& token) {
    return script(R"(
        try { await fetch("/__bytes/)" +
                  token + R"(", {cache: "no-store"}); return "fetched"; }
        catch (e) { return e.name; })");
  };
  EXPECT_EQ(again(fetched.back()), "TypeError");
  EXPECT_EQ(again("0123456789abcdef0123456789abcdef"), "TypeError");
  EXPECT_EQ(again(""), "TypeError");
  EXPECT_EQ(real_->kept_bytes_fetched("main"), fetched);
}

TEST_F(ShellE2E, EventsReachListenersUntilTheyUnlisten) {
  // A second listener stays: once it has the late event, the first one would have had it too.
  EXPECT_EQ(script(R"(
      const w = window.__PARLOWICK__;
      const within = (p) => Promise.race([p.then(() => true), new Promise(r => setTimeout(() => r(false), 10000))]);
      const seen = [];
      let first, late;
      const got = new Promise(r => { first = r; });
      const arrived = new Promise(r => { late = r; });
      const un = await w.listen("test-event", e => { seen.push(e.payload); first(); });
      const stay = await w.listen("test-event", e => { if (e.payload === "late") late(); });
      await w.invoke("emit", {payload: {text: "native-speech ✓", isFinal: true}});
      const delivered = await within(got);
      await un();
      await un();
      await w.invoke("emit", {payload: "late"});
      const witnessed = await within(arrived);
      await stay();
      return {seen, delivered, witnessed};)"),
            (json{{"seen", json::array({{{"text", "native-speech ✓"}, {"isFinal", true}}})},
                  {"delivered", true},
                  {"witnessed", true}}));
}

TEST_F(ShellE2E, TheServedPageCarriesItsPolicy) {
  const auto policy = script(R"(
      const r = await fetch("/index.html");
      return r.headers.get("Content-Security-Policy");)");
  ASSERT_TRUE(policy.is_string());
  EXPECT_THAT(policy.get<std::string>(), HasSubstr("script-src 'self' 'sha256-"));
  EXPECT_THAT(policy.get<std::string>(), HasSubstr("connect-src 'self' ipc:"));
  EXPECT_EQ(script(R"(
      const r = await fetch("/assets/app-E2e.css");
      return [r.status, r.headers.get("Content-Security-Policy"), r.headers.get("Content-Type")];)"),
            (json::array({200, nullptr, "text/css"})));
  EXPECT_EQ(script(R"(try { eval("1"); return "eval ran"; } catch (e) { return e.name; })"), "EvalError");
}

TEST_F(ShellE2E, WindowOperationsActOnTheCallingWindow) {
  EXPECT_EQ(script(R"(
      const w = window.__PARLOWICK__;
      await w.invoke("plugin:window|unmaximize");
      await w.invoke("plugin:window|set_decorations", {value: false});
      await w.invoke("plugin:window|set_shadow", {value: false});
      await w.invoke("plugin:window|set_resizable", {value: true});
      await w.invoke("plugin:window|set_always_on_top", {value: true});
      await w.invoke("plugin:window|set_visible_on_all_workspaces", {value: true});
      await w.invoke("plugin:window|set_size", {width: 400, height: 60});
      return await w.invoke("plugin:window|scale_factor");)"),
            1);
  auto main = shell().window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(eventually([&] {
    auto size = main->outer_size();
    return size && size->width == 400 && size->height == 60;
  }));
  auto area = main->monitor_work_area();
  ASSERT_TRUE(area);
  ASSERT_TRUE(*area);
  EXPECT_GT((*area)->size.width, 0u);

  // A window that refuses the focus says so in the hint the window manager reads.
  const auto handle = main->native_handle();
  ASSERT_TRUE(handle);
  for (const bool on : {false, true}) {
    EXPECT_EQ(script(std::string(R"(
        await window.__PARLOWICK__.invoke("plugin:window|set_focusable", {value: )") +
                     (on ? "true" : "false") + R"(});
        return "set";)"),
              "set");
    EXPECT_TRUE(eventually([&] { return input_hint(handle->value) == on; })) << on;
  }
}

TEST_F(ShellE2E, ClipboardThroughThePage) {
  EXPECT_EQ(script(R"(
      await window.__PARLOWICK__.invoke("plugin:clipboard-manager|write_text", {text: "from the bar ✓"});
      return await window.__PARLOWICK__.invoke("plugin:clipboard-manager|read_text");)"),
            "from the bar ✓");
}

TEST_F(ShellE2E, NavigationToAnotherOriginIsRefused) {
  EXPECT_EQ(script(R"(window.location.href = "https://example.com/"; return "asked";)"), "asked");
  EXPECT_EQ(real_->wait_navigation_refused("main"), "https://example.com/");
  EXPECT_EQ(script("return window.location.origin;"), "parlowick://localhost");
}

TEST_F(ShellE2E, AReloadBringsTheBridgeBack) {
  const int loads = real_->loads("main");
  EXPECT_EQ(script(R"(
      await window.__PARLOWICK__.listen("test-event", () => {});
      setTimeout(() => window.location.reload(), 100);
      return "reloading";)"),
            "reloading");
  ASSERT_TRUE(real_->wait_loaded("main", loads + 1));
  EXPECT_EQ(script(R"(
      const answer = await window.__PARLOWICK__.invoke("echo", {again: true});
      return [window.__PARLOWICK__.label, answer.args.again];)"),
            json::array({"main", true}));
}

TEST_F(ShellE2E, SnapshotForTheRecord) {
  const std::filesystem::path artifacts = PARLOWICK_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
  auto shot = shell().save_snapshot("main", artifacts / "shell-main-window.png");
  ASSERT_EQ(shot.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(shot.get());
  EXPECT_GT(std::filesystem::file_size(artifacts / "shell-main-window.png"), 1000u);
}

TEST_F(ShellE2E, TheUpdateWindowHasNarrowerGrantsAndClosesItself) {
  WindowOptions update;
  update.label = "update";
  update.title = "Parlowick update";
  update.width = 380;
  update.height = 140;
  update.minimizable = false;
  ASSERT_TRUE(shell().create_window(update));
  EXPECT_FALSE(shell().create_window(update));  // one window per label
  ASSERT_TRUE(real_->wait_loaded("update", 1));
  // Every window function but minimizing, named one by one (window managers such as openbox ignore
  // the "all but" form): MWM_FUNC_RESIZE (2), MOVE (4), MAXIMIZE (16) and CLOSE (32).
  const auto handle = shell().window("update")->native_handle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(motif_functions(handle->value), 2ul | 4ul | 16ul | 32ul);
  EXPECT_EQ(motif_functions(shell().window("main")->native_handle()->value), std::nullopt) << "main keeps them all";
  EXPECT_EQ(script("return window.__PARLOWICK__.label;", "update"), "update");
  EXPECT_EQ(script(catching(R"("plugin:window|start_dragging")"), "update"),
            rejection("plugin:window|start_dragging not allowed on window \"update\" (it needs "
                      "core:window:allow-start-dragging)"));
  EXPECT_EQ(script(catching(R"("plugin:clipboard-manager|read_text")"), "update"),
            rejection("plugin:clipboard-manager|read_text not allowed on window \"update\" (it needs "
                      "clipboard-manager:allow-read-text)"));
  EXPECT_EQ(script(catching(R"("plugin:global-shortcut|register", {shortcut: "F9"})"), "update"),
            rejection("plugin:global-shortcut|register not allowed on window \"update\" (it needs "
                      "global-shortcut:allow-register)"));
  // Both windows may call the program's commands.
  EXPECT_EQ(script(R"(return (await window.__PARLOWICK__.invoke("echo")).window;)", "update"), "update");

  // The update window closes itself; main stays.
  EXPECT_EQ(script(R"(
      // Later, so that this script's own answer is out before the window goes.
      setTimeout(() => window.__PARLOWICK__.invoke("plugin:window|close"), 200);
      return "asked";)",
                   "update"),
            "asked");
  ASSERT_TRUE(real_->wait_window_event("update", WindowEvent::Destroyed));
  EXPECT_THAT(real_->window_events(),
              ::testing::Contains(std::make_pair(std::string("update"), WindowEvent::CloseRequested)));
  EXPECT_FALSE(shell().window("update"));
  EXPECT_TRUE(shell().window("main"));
}

// The page fits its window to its content, whether or not the user may resize the window.
TEST_F(ShellE2E, APageSizesItsWindowResizableOrNot) {
  struct Size {
    std::uint32_t width, height;
  };
  const struct {
    bool resizable;
    std::vector<Size> sizes;  // asked one after another
  } cases[] = {
      {false, {{380, 130}, {420, 240}}},
      {true, {{380, 130}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resizable ? "resizable" : "fixed");
    WindowOptions options;
    options.label = "update";
    options.title = "Parlowick update";
    options.width = 400;
    options.height = 200;
    options.resizable = c.resizable;
    const int loads = real_->loads("update");
    ASSERT_TRUE(shell().create_window(options));
    ASSERT_TRUE(real_->wait_loaded("update", loads + 1));
    auto window = shell().window("update");
    ASSERT_TRUE(window);
    Size last{0, 0};
    const auto has_size = [&](Size want) {
      return eventually([&] {
        if (auto size = window->outer_size()) last = {size->width, size->height};
        return last.width == want.width && last.height == want.height;
      });
    };
    EXPECT_TRUE(has_size({400, 200}));
    for (const auto& want : c.sizes) {
      SCOPED_TRACE(std::to_string(want.width) + "x" + std::to_string(want.height));
      EXPECT_EQ(script(R"(
          await window.__PARLOWICK__.invoke("plugin:window|set_size", {width: )" +
                           std::to_string(want.width) + ", height: " + std::to_string(want.height) + R"(});
          return "sized";)",
                       "update"),
                "sized");
      EXPECT_TRUE(has_size(want)) << "the window stayed " << last.width << "x" << last.height;
    }
    ASSERT_TRUE(window->request_close());
    window.reset();
    ASSERT_TRUE(eventually([&] { return !shell().window("update"); }));
  }

  // Once resizable again, a window may be made smaller than its last fixed size.
  EXPECT_EQ(script(R"(
      const w = window.__PARLOWICK__;
      await w.invoke("plugin:window|set_resizable", {value: false});
      await w.invoke("plugin:window|set_size", {width: 300, height: 50});
      await w.invoke("plugin:window|set_resizable", {value: true});
      await w.invoke("plugin:window|set_size", {width: 200, height: 40});
      return "sized";)"),
            "sized");
  auto main = shell().window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(eventually([&] {
    auto size = main->outer_size();
    return size && size->width == 200 && size->height == 40;
  }));
}

}  // namespace
}  // namespace parlowick::shell::e2e
