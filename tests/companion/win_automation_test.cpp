// UI Automation on Win32 under Wine: Wine cannot create the client, so the start fails as it does on
// a system without UI Automation; the key input and the clipboard read need no COM and run here.

#include "platform/windows/win_automation.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "companion/ui_automation.hpp"
#include "platform/clock.hpp"

namespace parlowick::companion {
namespace {

using namespace std::chrono_literals;
using platform::win::Win32KeysAndClipboard;

// The Win32 half of a client; the element tree is out of reach under Wine.
class KeysAndClipboard final : public Win32KeysAndClipboard {
 public:
  AutomationResult<ElementRef> root_element() override { return platform::no_object_error(); }
  AutomationResult<ElementRef> element_from_handle(platform::WindowHandle) override {
    return platform::no_object_error();
  }
  AutomationResult<bool> compare_elements(const ElementRef&, const ElementRef&) override {
    return platform::no_object_error();
  }
  AutomationResult<std::unique_ptr<platform::TreeWalker>> control_view_walker() override {
    return platform::no_object_error();
  }
  AutomationResult<std::unique_ptr<platform::TreeWalker>> raw_view_walker() override {
    return platform::no_object_error();
  }
};

TEST(WinAutomation, TheClientDoesNotStartUnderWine) {
  const auto automation = platform::make_automation();
  // The second start on the same thread finds COM initialised already.
  for (int call = 0; call < 2; ++call) {
    const auto client = start_ui_automation(*automation);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), "Windows accessibility could not start.");
  }
  // So does a thread that COM runs in the single-threaded apartment.
  std::string answer;
  std::thread sta([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto client = start_ui_automation(*automation);
    answer = client.ok() ? "started" : client.error();
  });
  sta.join();
  EXPECT_EQ(answer, "Windows accessibility could not start.");
}

// Puts `bytes` bytes of data under `format`, exactly that many: no NUL is added.
void put_clipboard(UINT format, const void* data, std::size_t bytes) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), data, bytes);
  GlobalUnlock(memory);
  ASSERT_NE(SetClipboardData(format, memory), nullptr);
  CloseClipboard();
}

AutomationResult<std::string> read_clipboard(AutomationClient& client) {
  platform::SteadyClock clock;
  auto opened = open_clipboard(client, clock);
  if (!opened) return opened.error();
  auto text = read_clipboard_text(client);
  close_clipboard(client);
  return text;
}

TEST(WinAutomation, ClipboardTextIsReadUpToItsNulOrItsEnd) {
  KeysAndClipboard client;
  struct Case {
    std::u16string data;
    std::optional<std::string> text;
  };
  for (const Case& c : {Case{u"  copied\r\nreply ", "  copied\r\nreply "}, Case{std::u16string(u"ab\0cd", 5), "ab"},
                        Case{u"\U0001F600", "\U0001F600"}, Case{u"", ""},
                        Case{std::u16string(u"bad") + char16_t(0xD800), std::nullopt}}) {
    // With its NUL: Wine's clipboard writes one over the last unit of a text that has none.
    put_clipboard(CF_UNICODETEXT, c.data.c_str(), (c.data.size() + 1) * sizeof(char16_t));
    const auto read = read_clipboard(client);
    ASSERT_EQ(read.ok(), c.text.has_value()) << (read ? *read : read.error().message);
    if (c.text) {
      EXPECT_EQ(*read, *c.text);
    }
    // The read leaves the clipboard as it was.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  }
}

TEST(WinAutomation, AClipboardWithoutTextFailsTheRead) {
  KeysAndClipboard client;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  ASSERT_NE(SetClipboardData(CF_BITMAP, bitmap), nullptr);
  CloseClipboard();
  EXPECT_FALSE(read_clipboard(client).ok());
}

TEST(WinAutomation, EveryPutMovesTheClipboardSequenceNumber) {
  KeysAndClipboard client;
  const char16_t text[] = u"same";
  put_clipboard(CF_UNICODETEXT, text, sizeof(text));
  const std::uint32_t first = client.clipboard_sequence_number();
  EXPECT_EQ(client.clipboard_sequence_number(), first);
  // Reading changes nothing; putting the same text again is a change.
  (void)read_clipboard(client);
  EXPECT_EQ(client.clipboard_sequence_number(), first);
  put_clipboard(CF_UNICODETEXT, text, sizeof(text));
  EXPECT_NE(client.clipboard_sequence_number(), first);
}

TEST(WinAutomation, TextUnitsStopAtTheEndOfTheData) {
  const char16_t data[] = {u'a', u'b', u'c', u'\0', u'd'};
  EXPECT_EQ(platform::win::text_units(data, 6), u"abc");
  EXPECT_EQ(platform::win::text_units(data, 4), u"ab");
  EXPECT_EQ(platform::win::text_units(data, 5), u"ab");  // half a unit is no unit
  EXPECT_EQ(platform::win::text_units(data, 0), u"");
  EXPECT_EQ(platform::win::text_units(data, 10), u"abc");
}

// A clock whose first sleep lets another thread's hold on the clipboard go.
class ReleasingClock final : public platform::Clock {
 public:
  explicit ReleasingClock(std::function<void()> release) : release_(std::move(release)) {}
  platform::TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(platform::Duration d) override {
    ++sleeps;
    if (sleeps == 1) release_();
    std::this_thread::sleep_for(d);
  }
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, platform::TimePoint) override {}
  int sleeps = 0;

 private:
  std::function<void()> release_;
};

TEST(WinAutomation, OpeningWaitsForAnotherHolderAndGivesUpAfterElevenAttempts) {
  KeysAndClipboard client;
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::thread holder([&] {
    OpenClipboard(nullptr);
    std::unique_lock lock(m);
    holding = true;
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return release; });
    CloseClipboard();
    holding = false;
    cv.notify_all();
  });
  auto let_go = [&] {
    std::unique_lock lock(m);
    release = true;
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return !holding; });
  };
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return holding; }));
  }
  // Held for all eleven attempts: the open fails.
  platform::SteadyClock steady;
  EXPECT_FALSE(open_clipboard(client, steady).ok());
  // Let go after the first attempt: a later one succeeds.
  ReleasingClock clock(let_go);
  EXPECT_TRUE(open_clipboard(client, clock).ok());
  EXPECT_EQ(clock.sleeps, 1);
  close_clipboard(client);
  holder.join();
}

// A window of this test that holds the keyboard focus and logs the keys it receives.
class KeyLogWindow {
 public:
  struct Key {
    bool down;
    WPARAM key;
    bool control_held;
    friend bool operator==(const Key&, const Key&) = default;
  };

  KeyLogWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &KeyLogWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ParlowickKeyLog";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, L"ParlowickKeyLog", L"Keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);
    pump_until([&] { return ready(); });
  }
  ~KeyLogWindow() {
    DestroyWindow(window_);
    keys().clear();
  }
  KeyLogWindow(const KeyLogWindow&) = delete;
  KeyLogWindow& operator=(const KeyLogWindow&) = delete;

  bool ready() const { return GetForegroundWindow() == window_ && GetFocus() == window_; }
  static std::vector<Key>& keys() {
    static std::vector<Key> log;
    return log;
  }
  // Handles the window's messages until `done` holds or ten seconds have passed.
  static bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
      keys().push_back({msg == WM_KEYDOWN, wparam, (GetKeyState(VK_CONTROL) & 0x8000) != 0});
      return 0;
    }
    return DefWindowProcW(window, msg, wparam, lparam);
  }

  HWND window_ = nullptr;
};

TEST(WinAutomation, KeyBatchesReachTheFocusedWindowInOrder) {
  KeysAndClipboard client;
  EXPECT_EQ(client.letter_key(u'a'), 0x41);
  KeyLogWindow target;
  ASSERT_TRUE(target.ready());

  for (const char* keys : {"{ctrl}a{backspace}", "{enter}"}) {
    auto batches = key_batches(client, keys);
    ASSERT_TRUE(batches.ok()) << keys;
    for (const auto& batch : *batches) ASSERT_TRUE(client.send_keys(batch).ok());
  }
  using Key = KeyLogWindow::Key;
  const std::vector<Key> expected = {
      {true, VK_CONTROL, true}, {true, 'A', true},       {false, 'A', true},       {false, VK_CONTROL, false},
      {true, VK_BACK, false},   {false, VK_BACK, false}, {true, VK_RETURN, false}, {false, VK_RETURN, false},
  };
  EXPECT_TRUE(KeyLogWindow::pump_until([&] { return KeyLogWindow::keys().size() >= expected.size(); }));
  EXPECT_EQ(KeyLogWindow::keys(), expected);
}

}  // namespace
}  // namespace parlowick::companion
