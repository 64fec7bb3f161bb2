// The Windows shell's own windows under Wine, without a web view (Wine has no WebView2 runtime):
// windows from the configuration with their styles and logical sizes, the page bridge fed with
// messages as the page script frames them, replies and events as page scripts, grants, the
// clipboard, global shortcuts pressed with SendInput, closing, posting from other threads and exit,
// questions to a window from other threads while the loop ends, and window frames at any DPI.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/config.hpp"
#include "shell/win32/win32_shell.hpp"
#include "util/json_writer.hpp"

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;

const std::string kOwnPage = std::string(kWebViewPageOrigin) + "/index.html";

WindowOptions update_window() {
  WindowOptions update;
  update.label = "update";
  update.title = "Update";
  update.width = 420;
  update.height = 300;
  update.position = std::make_pair(40.0, 50.0);
  update.resizable = false;
  update.minimizable = false;
  update.focused = false;
  return update;
}

class Win32ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32ShellOptions options;
    options.web_view = false;
    options.windows = startup_windows();
    options.windows.push_back(update_window());
    adjust(options);
    options.page_script = [this](const std::string& label, const std::string& script) {
      std::lock_guard lock(mutex_);
      scripts_.emplace_back(label, script);
      changed_.notify_all();
    };
    shell_ = std::make_unique<Win32Shell>(std::move(options));
    Hooks hooks;
    hooks.setup = [this](App&) { ready_.set_value(); };
    hooks.command = [](const CallPtr& call) {
      if (call->name() != "echo") return false;
      call->resolve_json(call->args()->dump());
      return true;
    };
    hooks.window_event = [this](Window& window, WindowEvent event) {
      if (event != WindowEvent::Destroyed) return;
      std::lock_guard lock(mutex_);
      destroyed_.push_back(window.label());
      changed_.notify_all();
    };
    loop_ = std::thread([this, hooks] { code_ = shell_->run(hooks); });
    ASSERT_EQ(ready_.get_future().wait_for(20s), std::future_status::ready) << "the shell never became ready";
    secret_ = get(shell_->page_secret("main"));
  }
  virtual void adjust(Win32ShellOptions&) {}
  void TearDown() override {
    shell_->exit(0);
    if (loop_.joinable()) loop_.join();
  }

  // The loop answers these; a loop that died must fail the test, not hang it.
  template <class T>
  static T get(std::future<T> future) {
    return future.wait_for(10s) == std::future_status::ready ? future.get() : T{};
  }
  HWND hwnd(const std::string& label) { return reinterpret_cast<HWND>(get(shell_->window_handle(label))); }

  // Posts a message as the page script frames it and waits for the envelope of its reply.
  std::string call(const std::string& label, const std::string& name, nlohmann::json args = nlohmann::json::object(),
                   const std::string& source = kOwnPage) {
    const auto id = next_id_++;
    const std::string secret = get(shell_->page_secret(label));
    const std::string message = nlohmann::json{{"t", secret}, {"n", name}, {"a", args}}.dump();
    shell_->post_page_message(label, std::to_string(id) + ":" + message, source);
    const std::string prefix = reply_script(secret, id, "");
    const std::string head = prefix.substr(0, prefix.size() - std::string("\"\");").size());
    std::string found;
    wait_for([&] {
      for (const auto& [l, script] : scripts_) {
        if (l == label && script.starts_with(head)) {
          found = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2)).get<std::string>();
          return true;
        }
      }
      return false;
    });
    return found;
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
  }

  std::unique_ptr<Win32Shell> shell_;
  std::thread loop_;
  int code_ = -1;
  std::promise<void> ready_;
  std::string secret_;
  std::uint64_t next_id_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::vector<std::string> destroyed_;
};

TEST_F(Win32ShellTest, ConfiguredWindowsHaveTheirStylesAndLogicalSizes) {
  HWND main = hwnd("main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
  const auto style = GetWindowLongPtrW(main, GWL_STYLE);
  const auto ex = GetWindowLongPtrW(main, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP) << "the bar has no frame";
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  auto window = shell_->window("main");
  ASSERT_TRUE(window);
  const double scale = window->scale_factor().value();
  EXPECT_GT(scale, 0.0);
  RECT client;
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, static_cast<LONG>(std::ceil(652 * scale)));
  EXPECT_EQ(client.bottom, static_cast<LONG>(std::ceil(92 * scale)));
  const auto handle = window->native_handle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->kind, NativeHandle::Kind::Win32);
  EXPECT_EQ(handle->value, reinterpret_cast<std::uintptr_t>(main));

  HWND update = hwnd("update");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(update, GWL_STYLE) & WS_CAPTION);
  EXPECT_FALSE(GetWindowLongPtrW(update, GWL_STYLE) & WS_THICKFRAME) << "not resizable";
  EXPECT_FALSE(GetWindowLongPtrW(update, GWL_STYLE) & WS_MINIMIZEBOX) << "not minimizable";
  EXPECT_TRUE(GetWindowLongPtrW(update, GWL_STYLE) & WS_SYSMENU) << "it keeps its close box";
  // This test program holds the program's icon group: every window shows it, at the system's sizes.
  for (HWND shown : {main, update}) {
    for (const auto& [size, width_metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
      const auto icon = reinterpret_cast<HICON>(SendMessageW(shown, WM_GETICON, size, 0));
      ASSERT_NE(icon, nullptr) << "icon size " << size;
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP bitmap{};
      GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
      EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(width_metric)) << "icon size " << size;
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
    }
    EXPECT_NE(GetClassLongPtrW(shown, GCLP_HICON), 0u);
  }
  GetClientRect(update, &client);
  EXPECT_EQ(client.right, static_cast<LONG>(std::ceil(420 * scale)));
  const auto position = shell_->window("update")->outer_position().value();
  EXPECT_EQ(position.x, static_cast<std::int32_t>(std::lround(40 * scale)));
  EXPECT_EQ(position.y, static_cast<std::int32_t>(std::lround(50 * scale)));
}

TEST_F(Win32ShellTest, MonitorRectanglesHoldTheWindow) {
  auto window = shell_->window("main");
  const auto monitor = window->current_monitor().value();
  const auto work = window->monitor_work_area().value();
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(work);
  EXPECT_GT(monitor->size.width, 0u);
  EXPECT_LE(work->size.width, monitor->size.width);
  EXPECT_LE(work->size.height, monitor->size.height);
  const auto size = window->outer_size().value();
  EXPECT_LE(size.width, monitor->size.width);
}

TEST_F(Win32ShellTest, PageCallsAnswerThroughTheReplyScript) {
  EXPECT_EQ(call("main", "echo", {{"x", 1}}), R"(j{"x":1})");
  EXPECT_EQ(call("main", "no_such_command"), "e" + json::quote("Command no_such_command not found"));
  EXPECT_EQ(call("main", "plugin:window|scale_factor"), "j1") << "Wine's desktop runs at 96 DPI";
}

TEST_F(Win32ShellTest, OnlyTheOwnOriginAndTheWindowsGrantsMayCall) {
  const std::string foreign = call("main", "echo", nlohmann::json::object(), "https://example.com/x");
  EXPECT_EQ(foreign.substr(0, 1), "e");
  EXPECT_NE(foreign.find("only the program's own page"), std::string::npos) << foreign;
  const std::string refused = call("update", "plugin:window|set_always_on_top", {{"value", true}});
  EXPECT_NE(refused.find("core:window:allow-set-always-on-top"), std::string::npos) << refused;
}

TEST_F(Win32ShellTest, WindowOperationsActOnTheCallingWindow) {
  EXPECT_EQ(call("main", "plugin:window|set_size", {{"width", 300}, {"height", 40}}), "jnull");
  RECT client;
  GetClientRect(hwnd("main"), &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 40);
  EXPECT_EQ(call("main", "plugin:window|set_always_on_top", {{"value", false}}), "jnull");
  EXPECT_FALSE(GetWindowLongPtrW(hwnd("main"), GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(call("main", "plugin:window|set_decorations", {{"value", true}}), "jnull");
  EXPECT_TRUE(GetWindowLongPtrW(hwnd("main"), GWL_STYLE) & WS_CAPTION);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd("main"), GWL_STYLE) & WS_MINIMIZEBOX) << "minimizable unless told otherwise";
  EXPECT_EQ(call("main", "plugin:window|set_resizable", {{"value", false}}), "jnull");
  EXPECT_FALSE(GetWindowLongPtrW(hwnd("main"), GWL_STYLE) & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd("main"), GWL_STYLE) & WS_MINIMIZEBOX);
}

// The same bar made not minimizable: its frame, rebuilt by each operation, never gets the box.
class Win32ShellNotMinimizableTest : public Win32ShellTest {
 protected:
  void adjust(Win32ShellOptions& options) override { options.windows.front().minimizable = false; }
};

TEST_F(Win32ShellNotMinimizableTest, RebuildingTheFrameKeepsTheMinimizeBoxAway) {
  const std::pair<const char*, bool> steps[] = {
      {"set_decorations", true}, {"set_resizable", false}, {"set_resizable", true}};
  for (const auto& [operation, value] : steps) {
    EXPECT_EQ(call("main", std::string("plugin:window|") + operation, {{"value", value}}), "jnull") << operation;
    const auto style = GetWindowLongPtrW(hwnd("main"), GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION) << operation;
    EXPECT_FALSE(style & WS_MINIMIZEBOX) << operation;
  }
}

TEST_F(Win32ShellTest, AWindowGrowingPastTheWorkAreaMovesUpAndGoesBackWhenItShrinks) {
  HWND main = hwnd("main");
  const auto work = shell_->window("main")->monitor_work_area().value();
  ASSERT_TRUE(work);
  const LONG bottom = work->position.y + static_cast<LONG>(work->size.height);
  const LONG home_y = bottom - 150;
  ASSERT_TRUE(SetWindowPos(main, nullptr, 100, home_y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_EQ(call("main", "plugin:window|set_size", {{"width", 300}, {"height", 40}}), "jnull");
  RECT r;
  GetWindowRect(main, &r);
  EXPECT_EQ(r.top, home_y) << "fits where it stands";

  EXPECT_EQ(call("main", "plugin:window|set_size", {{"width", 300}, {"height", 400}}), "jnull");
  GetWindowRect(main, &r);
  EXPECT_EQ(r.bottom, bottom);
  EXPECT_EQ(r.left, 100);

  EXPECT_EQ(call("main", "plugin:window|set_size", {{"width", 300}, {"height", 40}}), "jnull");
  GetWindowRect(main, &r);
  EXPECT_EQ(r.top, home_y);
  EXPECT_EQ(r.left, 100);
}

TEST_F(Win32ShellTest, TheClipboardCarriesUnicodeTextBothWays) {
  const std::string text = "Grüße \xF0\x9F\x8E\x99 from the bar";
  EXPECT_EQ(call("main", "plugin:clipboard-manager|write_text", {{"text", text}}), "jnull");
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text"), "j" + json::quote(text));
  // Emptied by another program, the clipboard holds no text.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text"), "jnull");
}

TEST_F(Win32ShellTest, EventsFromAnyThreadReachTheListeningWindowOnly) {
  const std::string listened = call("main", "plugin:event|listen", {{"event", "native-speech"}});
  ASSERT_EQ(listened.substr(0, 1), "j") << listened;
  std::thread([this] {
    EXPECT_TRUE(shell_->emit_all("native-speech", R"({"text":"hi","isFinal":true})").ok());
    EXPECT_TRUE(shell_->emit_to("update", "native-speech", R"({"text":"no","isFinal":true})").ok());
  }).join();
  const std::string expected = event_script(secret_, "native-speech", R"({"text":"hi","isFinal":true})");
  EXPECT_TRUE(wait_for([&] {
    for (const auto& [label, script] : scripts_) {
      if (label == "main" && script == expected) return true;
    }
    return false;
  }));
  std::lock_guard lock(mutex_);
  for (const auto& [label, script] : scripts_) {
    EXPECT_FALSE(label == "update" && script.find("__deliver") != std::string::npos) << "update never listened";
  }
}

TEST_F(Win32ShellTest, PostRunsOnTheLoopThread) {
  const auto outside = std::this_thread::get_id();
  std::promise<std::thread::id> ran;
  std::thread([&] { shell_->post([&] { ran.set_value(std::this_thread::get_id()); }); }).join();
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_NE(future.get(), outside);
}

void press(std::initializer_list<WORD> keys, bool down) {
  for (WORD vk : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
  }
}

TEST_F(Win32ShellTest, AGlobalShortcutSendsPressedThenReleasedToItsWindow) {
  ASSERT_EQ(call("main", "plugin:event|listen", {{"event", "global-shortcut"}}).substr(0, 1), "j");
  const std::string shortcut = "CommandOrControl+Shift+F9";
  ASSERT_EQ(call("main", "plugin:global-shortcut|register", {{"shortcut", shortcut}}), "jnull");
  EXPECT_EQ(call("main", "plugin:global-shortcut|is_registered", {{"shortcut", shortcut}}), "jtrue");
  const std::string twice = call("main", "plugin:global-shortcut|register", {{"shortcut", shortcut}});
  EXPECT_NE(twice.find("already registered"), std::string::npos) << twice;
  const std::string unknown = call("main", "plugin:global-shortcut|register", {{"shortcut", "Ctrl+Nope"}});
  EXPECT_EQ(unknown.substr(0, 1), "e");

  auto notice = [&](const char* state) {
    return event_script(secret_, "global-shortcut",
                        nlohmann::ordered_json{{"shortcut", shortcut}, {"state", state}}.dump());
  };
  auto seen = [&](const std::string& script) {
    return std::count_if(scripts_.begin(), scripts_.end(), [&](const auto& s) { return s.second == script; });
  };
  press({VK_CONTROL, VK_SHIFT, VK_F9}, true);
  const bool pressed = wait_for([&] { return seen(notice("Pressed")) == 1; });
  press({VK_F9, VK_SHIFT, VK_CONTROL}, false);
  ASSERT_TRUE(pressed) << "no press notice";
  EXPECT_TRUE(wait_for([&] { return seen(notice("Released")) == 1; })) << "no release notice";
  std::lock_guard lock(mutex_);
  EXPECT_EQ(seen(notice("Pressed")), 1);
}

TEST_F(Win32ShellTest, ClosingAWindowTellsTheProgramAndKeepsTheOthers) {
  EXPECT_EQ(call("update", "plugin:window|close"), "jnull");
  EXPECT_TRUE(wait_for([&] { return destroyed_ == std::vector<std::string>{"update"}; }));
  EXPECT_EQ(shell_->window("update"), nullptr);
  EXPECT_NE(shell_->window("main"), nullptr);
  EXPECT_EQ(hwnd("update"), nullptr);
}

TEST_F(Win32ShellTest, WindowsMadeAtRunTimeJoinAndLabelsStayUnique) {
  WindowOptions extra = update_window();
  extra.label = "extra";
  auto made = shell_->create_window(extra);
  ASSERT_TRUE(made) << made.error();
  EXPECT_NE(hwnd("extra"), nullptr);
  auto again = shell_->create_window(extra);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already exists"), std::string::npos);
}

// A pool thread asking a window for something (as the update prompt does) while the loop takes its
// last turn, and others asking all along, are answered that the window is gone; after the end, at once.
TEST_F(Win32ShellTest, QuestionsToAWindowWhileTheLoopEndsAreAnsweredAndAfterItAtOnce) {
  auto window = shell_->window("main");
  ASSERT_TRUE(window);
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  std::atomic<int> answered_gone{0};
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      while (!stop) {
        if (auto size = window->outer_size(); !size) {
          if (size.error() == kWindowClosedText) ++answered_gone;
          return;
        }
      }
    });
  }
  std::promise<std::string> last_answer;
  std::thread last;
  shell_->post([&] {
    // The question arrives during the loop's last turn, before the exit that ends it.
    std::promise<void> asking;
    last = std::thread([&, window] {
      asking.set_value();
      auto size = window->outer_size();
      last_answer.set_value(size ? std::string("a size") : size.error());
    });
    asking.get_future().wait();
    std::this_thread::sleep_for(200ms);
    shell_->exit(0);
  });
  auto answer = last_answer.get_future();
  const bool returned = answer.wait_for(10s) == std::future_status::ready;
  loop_.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (answered_gone < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  stop = true;
  // A thread still waiting would wait for ever: leave it rather than hang the test.
  if (!returned) last.detach();
  if (answered_gone < 4) {
    for (auto& t : askers) t.detach();
  }
  ASSERT_TRUE(returned) << "the question asked during the last turn is never answered";
  last.join();
  EXPECT_EQ(answer.get(), kWindowClosedText);
  ASSERT_EQ(answered_gone, 4) << "a thread asking all along is never answered";
  for (auto& t : askers) t.join();

  auto after = window->outer_size();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kWindowClosedText);
  auto made = shell_->create_window(update_window());
  EXPECT_FALSE(made);
}

TEST(Win32WindowFrame, TheFrameIsMeasuredAtTheWindowsOwnDpi) {
  // The update prompt's frame: a caption with its close box, neither resizable nor minimizable.
  const DWORD captioned = WS_OVERLAPPEDWINDOW & ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
  const DWORD ex = WS_EX_APPWINDOW;
  const auto at96 = window_size_for_client({420, 300}, captioned, ex, 96);
  const auto at192 = window_size_for_client({840, 600}, captioned, ex, 192);
  RECT system{0, 0, 420, 300};
  ASSERT_TRUE(AdjustWindowRectEx(&system, captioned, FALSE, ex));
  EXPECT_EQ(at96.width, static_cast<std::uint32_t>(system.right - system.left)) << "Wine's desktop runs at 96 DPI";
  EXPECT_EQ(at96.height, static_cast<std::uint32_t>(system.bottom - system.top));
  // On a screen at twice the DPI the caption is taller and the borders no thinner.
  EXPECT_GT(at192.height - 600, at96.height - 300);
  EXPECT_GE(at192.width - 840, at96.width - 420);
  // The bar has no frame at any DPI.
  const auto bar = window_size_for_client({652, 92}, WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW, 144);
  EXPECT_EQ(bar.width, 652u);
  EXPECT_EQ(bar.height, 92u);
}

TEST_F(Win32ShellTest, ExitEndsTheLoopWithItsCode) {
  std::thread([this] { shell_->exit(3); }).join();
  loop_.join();
  EXPECT_EQ(code_, 3);
}

}  // namespace
}  // namespace parlowick::shell
