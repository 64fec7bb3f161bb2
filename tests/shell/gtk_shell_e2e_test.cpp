// The real window: GTK + WebKitGTK showing the embedded test page, driven through the page's own
// bridge object, as the page does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "shell/gtk/gtk_shell.hpp"

namespace parlowick::shell {
const AssetTable& e2e_page();
}

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// A call's argument by key (null when absent), or all its arguments for a null key.
const nlohmann::json& arg_of(const Call& call, const char* key) {
  static const nlohmann::json kNull;
  const nlohmann::json* args = call.args();
  if (args == nullptr) return kNull;
  if (key == nullptr) return *args;
  auto it = args->find(key);
  return it == args->end() ? kNull : *it;
}

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 31 + 7) & 0xff); }

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() / ("parlowick-shell-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data_);
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // Waits until `label` has loaded its page (at least `count` loads in all).
  bool wait_loaded(const std::string& label, int count = 1) {
    std::unique_lock lock(mutex_);
    return loaded_cv_.wait_for(lock, 60s, [&] { return loads_[label] >= count; });
  }

  json script(GtkShell& shell, const std::string& label, const std::string& body) {
    auto future = shell.run_script(label, body);
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "script timed out: " << body;
      return nullptr;
    }
    auto result = future.get();
    if (!result) {
      ADD_FAILURE() << "script failed: " << result.error() << "\n" << body;
      return nullptr;
    }
    return json::parse(*result);
  }

  std::filesystem::path data_;
  std::mutex mutex_;
  std::condition_variable loaded_cv_;
  std::map<std::string, int> loads_;
  std::vector<std::pair<std::string, WindowEvent>> window_events_;
  std::vector<RunEvent> run_events_;
};

TEST_F(ShellE2E, PageDrivesTheRealWindow) {
  GtkShellOptions options;
  options.page = &e2e_page();
  options.web_data_dir = data_;
  options.page_loaded = [this](const std::string& label) {
    std::lock_guard lock(mutex_);
    ++loads_[label];
    loaded_cv_.notify_all();
  };
  GtkShell shell(options);

  Hooks hooks;
  hooks.command = [](const CallPtr& call) {
    if (call->name() == "echo") {
      call->resolve_json(json{{"args", arg_of(*call, nullptr)}, {"window", call->window_label()}}.dump());
      return true;
    }
    if (call->name() == "bytes") {
      // Answered from another thread, as pooled commands are.
      const auto size = arg_of(*call, "size").get<std::size_t>();
      std::thread([call, size] {
        Call::Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern(i);
        call->resolve_bytes(std::move(bytes));
      }).detach();
      return true;
    }
    if (call->name() == "drop") return true;  // taken, then let go without an answer
    if (call->name() == "fail") {
      call->reject_text("The window you were typing in has closed. Nothing was typed.");
      return true;
    }
    if (call->name() == "emit") {
      (void)call->app().emit_to(call->window_label(), "test-event", arg_of(*call, "payload").dump());
      (void)call->app().emit_to("update", "test-event", "\"not for main\"");
      call->resolve_json("null");
      return true;
    }
    return false;
  };
  hooks.window_event = [this](Window& window, WindowEvent event) {
    std::lock_guard lock(mutex_);
    window_events_.emplace_back(window.label(), event);
  };
  hooks.run_event = [this](App&, RunEvent event) {
    std::lock_guard lock(mutex_);
    run_events_.push_back(event);
  };

  std::thread driver([&] {
    if (!wait_loaded("main")) {
      ADD_FAILURE() << "window main never loaded its page";
      shell.exit(1);
      return;
    }
    auto main = shell.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(script(shell, "main", "return window.__PARLOWICK__.label;"), "main");
    EXPECT_EQ(script(shell, "main", "return document.getElementById('status').textContent;"),
              "Parlowick shell: window main");
    ASSERT_TRUE(main->native_handle());
    EXPECT_EQ(main->native_handle()->kind, NativeHandle::Kind::X11);

    // A command round trip through the real channel.
    EXPECT_EQ(
        script(shell, "main", R"(return await window.__PARLOWICK__.invoke("echo", {text: "héllo \"€\"", n: 1.5});)"),
        (json{{"args", {{"text", "héllo \"€\""}, {"n", 1.5}}}, {"window", "main"}}));

    // Raw bytes arrive as an ArrayBuffer, byte for byte.
    for (std::size_t size : {0u, 1u, 200'000u}) {
      SCOPED_TRACE(size);
      const auto answer = script(shell, "main",
                                 R"(
        const b = await window.__PARLOWICK__.invoke("bytes", {size: )" +
                                     std::to_string(size) + R"(});
        if (!(b instanceof ArrayBuffer)) return "not an ArrayBuffer: " + Object.prototype.toString.call(b);
        const u = new Uint8Array(b);
        for (let i = 0; i < u.length; i++) if (u[i] !== ((i * 31 + 7) & 255)) return "byte " + i + " differs";
        return u.length;)");
      EXPECT_EQ(answer, size);
    }

    // Rejections are the plain value; unknown names are not found.
    const std::string catch_it = R"(
      try { await window.__PARLOWICK__.invoke(NAME); return "resolved"; }
      catch (e) { return {type: typeof e, value: e}; })";
    auto with = [&](const std::string& name) {
      std::string s = catch_it;
      s.replace(s.find("NAME"), 4, name);
      return s;
    };
    EXPECT_EQ(script(shell, "main", with(R"("fail")")),
              (json{{"type", "string"}, {"value", "The window you were typing in has closed. Nothing was typed."}}));
    EXPECT_EQ(script(shell, "main", with(R"("drop")")),
              (json{{"type", "string"}, {"value", "The command ended without an answer."}}));
    EXPECT_EQ(script(shell, "main", with(R"("installed_piper_voices")")),
              (json{{"type", "string"}, {"value", "Command installed_piper_voices not found"}}));
    EXPECT_EQ(script(shell, "main", with(R"("plugin:window|maximize")")),
              (json{{"type", "string"}, {"value", "Command plugin:window|maximize not found"}}));

    // An event reaches a listener of this window; after unlisten none does.
    EXPECT_EQ(script(shell, "main", R"(
      const seen = [];
      let first;
      const got = new Promise(r => { first = r; });
      const un = await window.__PARLOWICK__.listen("test-event", e => { seen.push(e.payload); first(); });
      await window.__PARLOWICK__.invoke("emit", {payload: {text: "native-speech ✓", isFinal: true}});
      await Promise.race([got, new Promise(r => setTimeout(r, 10000))]);
      await un();
      await un();
      await window.__PARLOWICK__.invoke("emit", {payload: "late"});
      await new Promise(r => setTimeout(r, 300));
      return seen;)"),
              (json::array({{{"text", "native-speech ✓"}, {"isFinal", true}}})));

    // The served HTML carries the policy, and the policy is enforced.
    const auto policy = script(shell, "main", R"(
      const r = await fetch("/index.html");
      return r.headers.get("Content-Security-Policy");)");
    ASSERT_TRUE(policy.is_string());
    EXPECT_THAT(policy.get<std::string>(), HasSubstr("script-src 'self' 'sha256-"));
    EXPECT_THAT(policy.get<std::string>(), HasSubstr("connect-src 'self' ipc:"));
    EXPECT_EQ(script(shell, "main", R"(
      const r = await fetch("/assets/app-E2e.css");
      return [r.status, r.headers.get("Content-Security-Policy"), r.headers.get("Content-Type")];)"),
              (json::array({200, nullptr, "text/css"})));
    EXPECT_EQ(script(shell, "main", R"(try { eval("1"); return "eval ran"; } catch (e) { return e.name; })"),
              "EvalError");

    // A message that does not come through the top frame's bridge carries no valid secret.
    EXPECT_EQ(script(shell, "main", R"(
      const r = await window.webkit.messageHandlers.parlowick.postMessage(
          JSON.stringify({t: "guessed", n: "echo", a: {}}));
      return r;)"),
              "e\"Calls are accepted only from the top frame of the program's own page.\"");

    // The bridge is frozen and cannot be replaced.
    EXPECT_EQ(script(shell, "main", R"(
      try { window.__PARLOWICK__ = {}; } catch (e) {}
      try { window.__PARLOWICK__.invoke = null; } catch (e) {}
      return typeof window.__PARLOWICK__.invoke;)"),
              "function");

    // Window operations act on the calling window.
    EXPECT_EQ(script(shell, "main", R"(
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
    bool resized = false;
    for (int i = 0; i < 100 && !resized; ++i) {
      auto size = main->outer_size();
      resized = size && size->width == 400 && size->height == 60;
      if (!resized) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(resized);
    auto area = main->monitor_work_area();
    ASSERT_TRUE(area);
    ASSERT_TRUE(*area);
    EXPECT_GT((*area)->size.width, 0u);

    // Clipboard through the page.
    EXPECT_EQ(script(shell, "main", R"(
      await window.__PARLOWICK__.invoke("plugin:clipboard-manager|write_text", {text: "from the bar ✓"});
      return await window.__PARLOWICK__.invoke("plugin:clipboard-manager|read_text");)"),
              "from the bar ✓");

    // Navigation to another origin is refused.
    EXPECT_EQ(script(shell, "main", R"(
      window.location.href = "https://example.com/";
      await new Promise(r => setTimeout(r, 500));
      return window.location.origin;)"),
              "parlowick://localhost");

    // A reload brings the bridge back for the new document.
    EXPECT_EQ(script(shell, "main", R"(
      await window.__PARLOWICK__.listen("test-event", () => {});
      setTimeout(() => window.location.reload(), 100);
      return "reloading";)"),
              "reloading");
    ASSERT_TRUE(wait_loaded("main", 2));
    EXPECT_EQ(script(shell, "main", R"(
      const answer = await window.__PARLOWICK__.invoke("echo", {again: true});
      return [window.__PARLOWICK__.label, answer.args.again];)"),
              json::array({"main", true}));

    // A screenshot of the window for the record.
    const std::filesystem::path artifacts = PARLOWICK_ARTIFACTS;
    std::filesystem::create_directories(artifacts);
    auto shot = shell.save_snapshot("main", artifacts / "shell-main-window.png");
    ASSERT_EQ(shot.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(shot.get());
    EXPECT_GT(std::filesystem::file_size(artifacts / "shell-main-window.png"), 1000u);

    // A second window at run time: its grants are narrower.
    WindowOptions update;
    update.label = "update";
    update.title = "Parlowick update";
    update.width = 380;
    update.height = 140;
    ASSERT_TRUE(shell.create_window(update));
    EXPECT_FALSE(shell.create_window(update));  // one window per label
    ASSERT_TRUE(wait_loaded("update"));
    EXPECT_EQ(script(shell, "update", "return window.__PARLOWICK__.label;"), "update");
    EXPECT_EQ(script(shell, "update", with(R"("plugin:window|start_dragging")")),
              (json{{"type", "string"},
                    {"value",
                     "plugin:window|start_dragging not allowed on window \"update\" (it needs "
                     "core:window:allow-start-dragging)"}}));
    EXPECT_EQ(script(shell, "update", with(R"("plugin:clipboard-manager|read_text")"))["value"],
              "plugin:clipboard-manager|read_text not allowed on window \"update\" (it needs "
              "clipboard-manager:allow-read-text)");
    EXPECT_EQ(script(shell, "update", with(R"("plugin:global-shortcut|register", {shortcut: "F9"})"))["value"],
              "plugin:global-shortcut|register not allowed on window \"update\" (it needs "
              "global-shortcut:allow-register)");
    // Both windows may call the program's commands.
    EXPECT_EQ(script(shell, "update", R"(return (await window.__PARLOWICK__.invoke("echo")).window;)"), "update");
    // The update window closes itself; main stays.
    EXPECT_EQ(script(shell, "update", R"(
      // Later, so that this script's own answer is out before the window goes.
      setTimeout(() => window.__PARLOWICK__.invoke("plugin:window|close"), 200);
      return "asked";)"),
              "asked");
    for (int i = 0; i < 100 && shell.window("update"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(shell.window("update"));
    EXPECT_TRUE(shell.window("main"));

    shell.exit(0);
  });

  const int code = shell.run(hooks);
  driver.join();
  EXPECT_EQ(code, 0);
  std::lock_guard lock(mutex_);
  EXPECT_THAT(run_events_, ::testing::ElementsAre(RunEvent::Ready, RunEvent::Exit));
  EXPECT_THAT(window_events_, ::testing::Contains(std::make_pair(std::string("update"), WindowEvent::CloseRequested)));
  EXPECT_THAT(window_events_, ::testing::Contains(std::make_pair(std::string("update"), WindowEvent::Destroyed)));
  EXPECT_THAT(window_events_,
              ::testing::Not(::testing::Contains(std::make_pair(std::string("main"), WindowEvent::Destroyed))));
}

}  // namespace
}  // namespace parlowick::shell
