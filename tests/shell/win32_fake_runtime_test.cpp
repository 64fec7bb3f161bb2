// The Windows shell with its web view, end to end under Wine on a stand-in runtime of ours
// (fake_webview2.cpp, loaded as a fixed-version runtime folder): environment and controller
// creation, settings, the bridge script injected before the first navigation, the page's files
// from our own origin with their security policy, page messages answered through reply scripts
// with the origin check, raw answers kept for the asking window and fetched once by token, events,
// navigation and new-window refusal, permissions, and what the shell does when the runtime fails
// it: at start, or when a process of the web view ends later. What the
// real runtime does with it (rendering, the page's own scripts) is not shown here.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_clock.hpp"
#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/config.hpp"
#include "shell/win32/webview2_interfaces.hpp"
#include "shell/win32/win32_shell.hpp"

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;

constexpr std::string_view kIndex = "<!doctype html><title>bar</title><script type=module src=/app.js></script>";
constexpr std::string_view kScript = "console.log('bar')";

const AssetTable& test_page() {
  static const Asset assets[] = {
      {"/index.html", reinterpret_cast<const std::uint8_t*>(kIndex.data()), kIndex.size(), kIndex.size()},
      {"/app.js", reinterpret_cast<const std::uint8_t*>(kScript.data()), kScript.size(), kScript.size()},
  };
  static const std::string_view hashes[] = {"'sha256-test'"};
  static const AssetTable table{assets, hashes, {}, &stored_asset, "/index.html"};
  return table;
}

// The stand-in runtime's controls, from the DLL the shell loaded.
struct Fake {
  HMODULE module = nullptr;
  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
};

Call::Bytes pattern(std::size_t n) {
  Call::Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) ^ (i >> 8));
  return bytes;
}

// The text the person is shown when the runtime fails the shell.
std::string runtime_failed(const std::string& code) {
  return "Parlowick could not start the Microsoft Edge WebView2 Runtime (error " + code +
         ").\n\nInstall the Evergreen WebView2 Runtime again from "
         "https://developer.microsoft.com/microsoft-edge/webview2/ and start Parlowick again.";
}

std::wstring windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return widen(path);
}

class FakeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = platform::temp_dir() / ("parlowick-fake-webview-" + std::to_string(GetCurrentProcessId()));
    Win32ShellOptions options;
    options.page = &test_page();
    options.runtime_folder = std::filesystem::path(windows_path(PARLOWICK_FAKE_RUNTIME));
    options.web_data_dir = data_;
    options.tell_user = [this](const std::string& text) {
      told_ = text;
      ++times_told_;
    };
    options.clock = &clock_;
    configure(options);
    shell_ = std::make_unique<Win32Shell>(std::move(options));
    Hooks hooks;
    hooks.setup = [this](App&) { ready_.set_value(); };
    hooks.command = [](const CallPtr& call) {
      if (call->name() == "bytes") {
        const nlohmann::json* args = call->args();
        call->resolve_bytes(pattern(args != nullptr ? args->value("n", std::size_t{0}) : 0));
        return true;
      }
      if (call->name() != "echo") return false;
      call->resolve_json(call->args()->dump());
      return true;
    };
    // The stand-in stays loaded from one test to the next and keeps the views of earlier shells.
    if (HMODULE loaded = GetModuleHandleW(L"EmbeddedBrowserWebView.dll")) {
      view_ = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(loaded, "FakeWebView2_Views")))();
    }
    loop_ = std::thread([this, hooks] {
      code_ = shell_->run(hooks);
      ended_.set_value();
    });
    ASSERT_EQ(ready_.get_future().wait_for(20s), std::future_status::ready) << told_;
    fake_.module = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    ASSERT_NE(fake_.module, nullptr);
    // The page is shown once the bridge script is in and the first navigation went out.
    ASSERT_TRUE(wait_until([&] { return recorded(2).size() == 1; })) << "no navigation";
    secret_ = get(shell_->page_secret("main"));
  }
  void TearDown() override {
    shell_->exit(0);
    if (loop_.joinable()) loop_.join();
    std::error_code ec;
    std::filesystem::remove_all(data_, ec);
  }

  // Changes the shell's options before it starts.
  virtual void configure(Win32ShellOptions&) {}

  template <class T>
  static T get(std::future<T> future) {
    return future.wait_for(10s) == std::future_status::ready ? future.get() : T{};
  }
  // Runs `fn` on the loop thread, where the stand-in runtime lives, and hands back its result.
  template <class F>
  auto on_loop(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    shell_->post([promise, fn] { promise->set_value(fn()); });
    return get(promise->get_future());
  }
  bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  // Whether the loop ended within a while; its code and what the person was told are read after.
  bool ended() { return ended_future_.wait_for(20s) == std::future_status::ready; }
  // What the stand-in recorded for this shell's web view (see FakeWebView2_Recorded).
  std::vector<std::string> recorded(int kind) { return recorded(view_, kind); }
  std::vector<std::string> recorded(int view, int kind) {
    auto read = fake_.get<int (*)(int, int, int, wchar_t*, int)>("FakeWebView2_Recorded");
    return on_loop([read, kind, view] {
      std::vector<std::string> out;
      for (int item = 0;; ++item) {
        const int need = read(view, kind, item, nullptr, 0);
        if (need == -1) break;
        std::wstring text(static_cast<std::size_t>(-need), L'\0');
        read(view, kind, item, text.data(), -need);
        text.resize(static_cast<std::size_t>(-need - 1));
        out.push_back(narrow(text));
      }
      return out;
    });
  }
  std::string reply_to(std::uint64_t id) {
    const std::string head = reply_script(secret_, id, "");
    const std::string prefix = head.substr(0, head.size() - 4);
    std::string found;
    wait_until([&] {
      for (const auto& script : recorded(1)) {
        if (script.starts_with(prefix)) {
          found =
              nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2)).get<std::string>();
          return true;
        }
      }
      return false;
    });
    return found;
  }
  struct Fetched {
    int status = 0;
    std::string headers;
    Call::Bytes body;
  };
  // The page of web view `view` requests `uri`.
  Fetched fetch(int view, const std::string& uri) {
    auto request = fake_.get<int (*)(int, PCWSTR, wchar_t*, int, char*, int*)>("FakeWebView2_Request");
    std::vector<wchar_t> headers(4096);
    std::vector<char> body(1 << 20);
    int size = static_cast<int>(body.size());
    const std::wstring address = widen(uri);
    Fetched out;
    out.status = on_loop([&] { return request(view, address.c_str(), headers.data(), 4096, body.data(), &size); });
    out.headers = narrow(headers.data());
    out.body.assign(body.begin(), body.begin() + std::min<int>(size, static_cast<int>(body.size())));
    return out;
  }
  std::string post(std::uint64_t id, const std::string& name, nlohmann::json args, const std::string& source) {
    auto send = fake_.get<int (*)(int, PCWSTR, PCWSTR)>("FakeWebView2_PostMessage");
    const std::string framed =
        std::to_string(id) + ":" + nlohmann::json{{"t", secret_}, {"n", name}, {"a", args}}.dump();
    on_loop([&] { return send(view_, widen(source).c_str(), widen(framed).c_str()); });
    return reply_to(id);
  }

  std::filesystem::path data_;
  std::unique_ptr<Win32Shell> shell_;
  std::thread loop_;
  int code_ = -1;
  std::promise<void> ready_;
  std::promise<void> ended_;
  std::future<void> ended_future_ = ended_.get_future();
  platform::fake::FakeClock clock_;
  std::string told_;
  int times_told_ = 0;
  std::string secret_;
  Fake fake_;
  int view_ = 0;  // this shell's web view among the stand-in's
};

TEST_F(FakeRuntimeTest, TheEnvironmentComesFromTheFixedFolderWithOurOptions) {
  auto created = fake_.get<int (*)(wchar_t*, int, wchar_t*, int)>("FakeWebView2_Created");
  std::array<wchar_t, 1024> data{}, target{};
  const int kind = on_loop([&] { return created(data.data(), 1024, target.data(), 1024); });
  EXPECT_EQ(kind, 1) << "a fixed-version folder";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(data.data()), data_, ec));
  EXPECT_FALSE(std::wstring(target.data()).empty()) << "the options answer a target version";
  EXPECT_TRUE(told_.empty()) << told_;
}

// A developer's environment names the runtime folder and the user data folder: both replace the
// program's own (here a runtime folder that does not exist).
class FakeRuntimeSetByEnvironmentTest : public FakeRuntimeTest {
 protected:
  void configure(Win32ShellOptions& options) override {
    set_data_ = platform::temp_dir() / ("parlowick-set-webview-" + std::to_string(GetCurrentProcessId()));
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", windows_path(PARLOWICK_FAKE_RUNTIME).c_str());
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", set_data_.c_str());
    options.runtime_folder = data_ / L"no-runtime-here";
  }
  void TearDown() override {
    FakeRuntimeTest::TearDown();
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(set_data_, ec);
  }
  std::filesystem::path set_data_;
};

TEST_F(FakeRuntimeSetByEnvironmentTest, TheEnvironmentsFoldersReplaceTheProgramsOwn) {
  auto created = fake_.get<int (*)(wchar_t*, int, wchar_t*, int)>("FakeWebView2_Created");
  std::array<wchar_t, 1024> data{}, target{};
  const int kind = on_loop([&] { return created(data.data(), 1024, target.data(), 1024); });
  EXPECT_EQ(kind, 1) << "a fixed-version folder";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(data.data()), set_data_, ec)) << narrow(data.data());
  EXPECT_FALSE(std::filesystem::exists(data_, ec)) << "the program's own data folder is not used";
  EXPECT_TRUE(told_.empty()) << told_;
}

TEST_F(FakeRuntimeTest, TheViewFillsItsWindowWithTheBridgeInBeforeThePage) {
  auto controller = fake_.get<HWND (*)(int, RECT*, BOOL*, BOOL*, int*)>("FakeWebView2_Controller");
  RECT bounds{};
  BOOL visible = FALSE, closed = FALSE;
  int alpha = -1;
  HWND parent = on_loop([&] { return controller(view_, &bounds, &visible, &closed, &alpha); });
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(parent), get(shell_->window_handle("main")));
  RECT client{};
  GetClientRect(parent, &client);
  EXPECT_EQ(bounds.right, client.right);
  EXPECT_EQ(bounds.bottom, client.bottom);
  EXPECT_TRUE(visible);
  EXPECT_EQ(alpha, 0) << "the bar is transparent";
  EXPECT_EQ(SendMessageW(parent, WM_GETICON, ICON_BIG, 0), 0) << "this test program has no icon: its windows get none";
  auto setting = fake_.get<int (*)(int, const char*)>("FakeWebView2_Setting");
  EXPECT_EQ(on_loop([&] { return setting(view_, "messages"); }), 1);
  EXPECT_EQ(on_loop([&] { return setting(view_, "host objects"); }), 0);

  EXPECT_EQ(recorded(4), (std::vector<std::string>{"script", "navigate"}));
  const auto scripts = recorded(0);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], bridge_script("main", secret_, {std::string(kWebViewPageOrigin)}, kWebViewPageOrigin,
                                      PageChannel::WebView2));
  EXPECT_EQ(recorded(2), std::vector<std::string>{"https://parlowick.localhost/index.html"});
  EXPECT_EQ(recorded(3), std::vector<std::string>{"https://parlowick.localhost/*"});
}

TEST_F(FakeRuntimeTest, OurOriginIsAnsweredFromTheEmbeddedPage) {
  auto request = fake_.get<int (*)(int, PCWSTR, wchar_t*, int, char*, int*)>("FakeWebView2_Request");
  struct Case {
    const wchar_t* uri;
    int status;
    std::string_view body;
    const char* type;
  };
  const Case cases[] = {
      {L"https://parlowick.localhost/", 200, kIndex, "text/html"},
      {L"https://parlowick.localhost/app.js?v=1", 200, kScript, "text/javascript"},
      {L"https://parlowick.localhost/settings", 200, kIndex, "text/html"},  // a path of the page's own
      {L"https://example.com/app.js", 0, "", ""},                           // never ours to answer
  };
  for (const auto& c : cases) {
    std::array<wchar_t, 2048> headers{};
    std::array<char, 4096> body{};
    int size = static_cast<int>(body.size());
    const int status = on_loop([&] { return request(view_, c.uri, headers.data(), 2048, body.data(), &size); });
    const std::string what = narrow(c.uri);
    EXPECT_EQ(status, c.status) << what;
    if (c.status != 200) continue;
    EXPECT_EQ(std::string_view(body.data(), static_cast<std::size_t>(size)), c.body) << what;
    const std::string head = narrow(headers.data());
    EXPECT_NE(head.find(std::string("Content-Type: ") + c.type), std::string::npos) << head;
    const bool html = std::string_view(c.type) == "text/html";
    EXPECT_EQ(head.find("Content-Security-Policy: default-src 'self'") != std::string::npos, html) << head;
    if (html) {
      EXPECT_NE(head.find("'sha256-test'"), std::string::npos) << head;
    }
  }
}

TEST_F(FakeRuntimeTest, PageMessagesAreAnsweredThroughReplyScriptsForOurOriginOnly) {
  const std::string own = "https://parlowick.localhost/index.html";
  EXPECT_EQ(post(1, "echo", {{"x", 1}}, own), R"(j{"x":1})");
  EXPECT_EQ(post(2, "plugin:window|set_always_on_top", {{"value", true}}, own), "jnull");
  const std::string foreign = post(3, "echo", nlohmann::json::object(), "https://example.com/");
  EXPECT_NE(foreign.find("only the program's own page"), std::string::npos) << foreign;

  ASSERT_EQ(post(4, "plugin:event|listen", {{"event", "update-refresh"}}, own).substr(0, 1), "j");
  ASSERT_TRUE(shell_->emit_all("update-refresh", "null").ok());
  const std::string expected = event_script(secret_, "update-refresh", "null");
  EXPECT_TRUE(wait_until([&] {
    const auto scripts = recorded(1);
    return std::find(scripts.begin(), scripts.end(), expected) != scripts.end();
  }));
}

TEST_F(FakeRuntimeTest, RawAnswersAreFetchedOnceByTokenOnlyByTheWindowThatAsked) {
  const std::string own = "https://parlowick.localhost/index.html";
  const std::string kept = std::string(kWebViewPageOrigin) + "/__bytes/";
  // A second window with a web view of its own.
  WindowOptions other_options;
  other_options.label = "other";
  other_options.page = "index.html";
  ASSERT_TRUE(shell_->create_window(other_options).ok());
  auto views = fake_.get<int (*)()>("FakeWebView2_Views");
  const int other = view_ + 1;
  ASSERT_TRUE(wait_until([&] { return on_loop([&] { return views(); }) > other; })) << "no second web view";

  std::uint64_t id = 1;
  for (const std::size_t n : {0u, 1u, 256u, 200000u}) {
    const std::string envelope = post(id++, "bytes", {{"n", n}}, own);
    ASSERT_TRUE(envelope.starts_with("k")) << envelope.substr(0, 40);
    const std::string address = kept + envelope.substr(1);
    EXPECT_EQ(fetch(other, address).status, 404) << "another window, " << n;
    const Fetched first = fetch(view_, address);
    EXPECT_EQ(first.status, 200) << n;
    EXPECT_TRUE(first.body == pattern(n)) << n << " bytes, got " << first.body.size();
    EXPECT_NE(first.headers.find("Cache-Control: no-store"), std::string::npos) << first.headers;
    EXPECT_EQ(fetch(view_, address).status, 404) << "fetched twice, " << n;
  }
  EXPECT_EQ(fetch(view_, kept + "0123456789abcdef0123456789abcdef").status, 404) << "an unknown token";

  // A new document leaves nothing of the one before.
  const std::string envelope = post(id++, "bytes", {{"n", 8}}, own);
  ASSERT_TRUE(envelope.starts_with("k")) << envelope;
  auto navigate = fake_.get<int (*)(int, PCWSTR, BOOL)>("FakeWebView2_Navigate");
  ASSERT_EQ(on_loop([&] { return navigate(view_, widen(own).c_str(), TRUE); }), 0);
  EXPECT_EQ(fetch(view_, kept + envelope.substr(1)).status, 404) << "kept past a new document";
}

TEST_F(FakeRuntimeTest, ThePageStaysOnOurOriginAndOpensNoWindows) {
  auto navigate = fake_.get<int (*)(int, PCWSTR, BOOL)>("FakeWebView2_Navigate");
  EXPECT_EQ(on_loop([&] { return navigate(view_, L"https://example.com/", TRUE); }), 1);
  EXPECT_EQ(on_loop([&] { return navigate(view_, L"https://example.com/frame", FALSE); }), 1);
  EXPECT_EQ(on_loop([&] { return navigate(view_, L"https://parlowick.localhost/other.html", TRUE); }), 0);
  auto new_window = fake_.get<int (*)(int, PCWSTR)>("FakeWebView2_NewWindow");
  EXPECT_EQ(on_loop([&] { return new_window(view_, L"https://parlowick.localhost/"); }), 1);
}

TEST_F(FakeRuntimeTest, OnlyTheMicrophoneIsGrantedAndOnlyToOurPage) {
  using namespace win32;
  auto permission = fake_.get<int (*)(int, PCWSTR, int)>("FakeWebView2_Permission");
  struct Case {
    const wchar_t* uri;
    int kind;
    int state;
  };
  const Case cases[] = {
      {L"https://parlowick.localhost/index.html", kPermissionMicrophone, kPermissionAllow},
      {L"https://parlowick.localhost/index.html", kPermissionCamera, kPermissionDeny},
      {L"https://parlowick.localhost/index.html", kPermissionNotifications, kPermissionDeny},
      {L"https://example.com/", kPermissionMicrophone, kPermissionDeny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_loop([&] { return permission(view_, c.uri, c.kind); }), c.state) << narrow(c.uri) << " " << c.kind;
  }
}

TEST_F(FakeRuntimeTest, APageWhoseProcessEndedOrHungIsLoadedAgainUnlessItFailedWithinAMinute) {
  using namespace win32;
  auto fail = fake_.get<int (*)(int, int)>("FakeWebView2_ProcessFailed");
  auto reloads = [&] {
    const auto order = recorded(4);
    return std::count(order.begin(), order.end(), "reload");
  };
  ASSERT_EQ(on_loop([&] { return fail(view_, kRenderProcessExited); }), 1) << "nobody listens";
  EXPECT_TRUE(wait_until([&] { return reloads() == 1; })) << "not loaded again";
  // The runtime starts the GPU process again itself: nothing to do, and no failure of the page.
  on_loop([&] { return fail(view_, kGpuProcessExited); });
  EXPECT_EQ(reloads(), 1);

  clock_.advance(61s);
  on_loop([&] { return fail(view_, kRenderProcessUnresponsive); });
  EXPECT_TRUE(wait_until([&] { return reloads() == 2; })) << "a hung page is not loaded again";
  EXPECT_EQ(recorded(2).size(), 1u) << "the page's own address is loaded again, not navigated to anew";
  EXPECT_TRUE(told_.empty()) << told_;

  // Again within a minute: loading it once more would not help.
  clock_.advance(30s);
  on_loop([&] { return fail(view_, kRenderProcessExited); });
  ASSERT_TRUE(ended()) << "the shell went on with a page that keeps failing";
  loop_.join();
  EXPECT_EQ(code_, 1);
  EXPECT_EQ(told_, runtime_failed("0x8007042b"));
  EXPECT_EQ(times_told_, 1);
}

TEST_F(FakeRuntimeTest, WhenTheBrowserProcessEndsEveryWindowGetsANewViewUnlessItEndedWithinAMinute) {
  using namespace win32;
  WindowOptions other_options;
  other_options.label = "other";
  other_options.page = "index.html";
  ASSERT_TRUE(shell_->create_window(other_options).ok());
  auto views = fake_.get<int (*)()>("FakeWebView2_Views");
  auto environments = fake_.get<int (*)()>("FakeWebView2_Environments");
  auto controller = fake_.get<HWND (*)(int, RECT*, BOOL*, BOOL*, int*)>("FakeWebView2_Controller");
  auto fail = fake_.get<int (*)(int, int)>("FakeWebView2_ProcessFailed");
  const auto main_window = reinterpret_cast<HWND>(get(shell_->window_handle("main")));
  const auto other_window = reinterpret_cast<HWND>(get(shell_->window_handle("other")));
  ASSERT_TRUE(wait_until([&] { return on_loop([&] { return views(); }) == view_ + 2; })) << "no second web view";
  // The views, for each window: its parent and whether the shell closed it.
  struct Shown {
    HWND parent;
    bool closed;
  };
  auto shown = [&](int view) {
    return on_loop([&] {
      RECT bounds{};
      BOOL visible = FALSE, closed = FALSE;
      int alpha = 0;
      HWND parent = controller(view, &bounds, &visible, &closed, &alpha);
      return Shown{parent, closed != FALSE};
    });
  };

  for (int round = 1; round <= 2; ++round) {
    const int first = on_loop([&] { return views(); });
    const int made = on_loop([&] { return environments(); });
    EXPECT_EQ(on_loop([&] { return fail(first - 2, kBrowserProcessExited); }), 2) << "both views are told";
    ASSERT_TRUE(wait_until([&] { return on_loop([&] { return views(); }) == first + 2; })) << "round " << round;
    EXPECT_EQ(on_loop([&] { return environments(); }), made + 1) << "one new environment for both windows";
    for (int old = first - 2; old < first; ++old) EXPECT_TRUE(shown(old).closed) << "round " << round;
    // Each window has its new view, with the bridge in before the page, and the page answers.
    std::vector<HWND> parents;
    for (int view = first; view < first + 2; ++view) {
      parents.push_back(shown(view).parent);
      EXPECT_TRUE(wait_until([&] {
        return recorded(view, 4) == std::vector<std::string>{"script", "navigate"};
      })) << "round "
          << round;
    }
    const std::vector<HWND> windows{main_window, other_window};
    EXPECT_TRUE(std::is_permutation(parents.begin(), parents.end(), windows.begin(), windows.end()));
    view_ = parents[0] == main_window ? first : first + 1;
    EXPECT_EQ(
        post(static_cast<std::uint64_t>(round), "echo", {{"round", round}}, "https://parlowick.localhost/index.html"),
        "j{\"round\":" + std::to_string(round) + "}");
    EXPECT_TRUE(told_.empty()) << told_;
    if (round == 1) clock_.advance(61s);
  }

  // Again within a minute of the last time: the runtime is failing us.
  clock_.advance(59s);
  on_loop([&] { return fail(view_, kBrowserProcessExited); });
  ASSERT_TRUE(ended()) << "the shell went on with a browser process that keeps ending";
  loop_.join();
  EXPECT_EQ(code_, 1);
  EXPECT_EQ(told_, runtime_failed("0x8007042b"));
  EXPECT_EQ(times_told_, 1);
}

// The runtime refuses a step of starting the web view: the person is told why, once, and the
// program ends as when the runtime is missing, instead of showing an empty bar.
class FakeRuntimeStartTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FakeRuntimeStartTest, AViewThatCannotStartIsToldAndEndsTheProgram) {
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_FAIL", widen(GetParam()).c_str());
  const auto data = platform::temp_dir() / ("parlowick-fake-webview-start-" + std::to_string(GetCurrentProcessId()));
  Win32ShellOptions options;
  options.page = &test_page();
  options.runtime_folder = std::filesystem::path(windows_path(PARLOWICK_FAKE_RUNTIME));
  options.web_data_dir = data;
  std::string told;
  int times = 0;
  options.tell_user = [&](const std::string& text) {
    told = text;
    ++times;
  };
  Win32Shell shell(std::move(options));
  std::promise<int> code;
  std::thread loop([&] { code.set_value(shell.run(Hooks{})); });
  auto ended = code.get_future();
  const bool done = ended.wait_for(20s) == std::future_status::ready;
  if (!done) shell.exit(0);
  loop.join();
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_FAIL", nullptr);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  ASSERT_TRUE(done) << "the shell runs on without a web view";
  EXPECT_EQ(ended.get(), 1);
  EXPECT_EQ(told, runtime_failed("0x8007139f"));
  EXPECT_EQ(times, 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, FakeRuntimeStartTest,
                         ::testing::Values("controller-start", "controller", "script", "script-done"));

}  // namespace
}  // namespace parlowick::shell
