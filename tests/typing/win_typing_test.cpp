// The Win32 desktop under Wine: keystrokes into another process's EDIT control, the topmost style,
// and another process's image path.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/clock.hpp"
#include "platform/windows/win_desktop.hpp"
#include "support/wait.hpp"
#include "typing/keystrokes.hpp"
#include "typing/typing_target.hpp"
#include "util/text.hpp"

namespace parlowick {
namespace {

using namespace std::chrono_literals;

using testing::wait_until;

// The helper program beside this test, running for the test's length.
class EditTarget {
 public:
  EditTarget() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"win_edit_target.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = L"\"" + path + L"\"";
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) {
      started_ = true;
      wait_until([&] {
        window_ = FindWindowW(L"ParlowickEditTarget", nullptr);
        return window_ != nullptr && IsWindowVisible(window_);
      });
      edit_ = window_ != nullptr ? GetDlgItem(window_, 1) : nullptr;
    }
  }
  ~EditTarget() {
    if (!started_) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 5000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  EditTarget(const EditTarget&) = delete;
  EditTarget& operator=(const EditTarget&) = delete;

  HWND window() const { return window_; }
  DWORD pid() const { return pi_.dwProcessId; }
  std::u16string text() const {
    wchar_t buffer[1024] = {};
    const LRESULT n = SendMessageW(edit_, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    std::u16string out;
    for (LRESULT i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(buffer[i]));
    return out;
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

// A window of the test's own process, standing in for the bar.
class OwnWindow {
 public:
  OwnWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ParlowickTestBar";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, L"ParlowickTestBar", L"Parlowick", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 50, 200, 80,
                              nullptr, nullptr, wc.hInstance, nullptr);
    pump();
  }
  ~OwnWindow() { DestroyWindow(window_); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  HWND window() const { return window_; }
  static void pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

 private:
  HWND window_ = nullptr;
};

platform::WindowHandle handle(HWND h) { return reinterpret_cast<platform::WindowHandle>(h); }

TEST(WinTyping, TypesIntoAnotherProcessesEditControl) {
  EditTarget target;
  ASSERT_NE(target.window(), nullptr) << "the helper window did not appear";
  platform::win::WinDesktop desktop;
  platform::win::WinKeyboard keyboard;
  typing::TypingSlots slots;
  platform::SteadyClock clock;
  typing::Typist typist(desktop, keyboard, clock, slots);

  ASSERT_TRUE(wait_until([&] {
    (void)desktop.set_foreground(handle(target.window()));
    return desktop.foreground_window() == handle(target.window());
  }));
  typing::watch_foreground_pass(desktop, slots, desktop.current_process_id());
  ASSERT_EQ(slots.last_foreground.load(), handle(target.window()));
  auto captured = typing::capture_typing_target(desktop, slots);
  ASSERT_TRUE(captured.ok()) << captured.error();
  EXPECT_EQ(captured->title, "Edit target");
  EXPECT_FALSE(captured->is_claude);

  auto typed = typist.type_into_typing_target("é😀a\r\nb", false);
  ASSERT_TRUE(typed.ok()) << typed.error();
  // The carriage return is dropped and the line feed is Enter, which the control turns into CR LF.
  const std::u16string expected = u"\u00E9\U0001F600a\r\nb";
  EXPECT_TRUE(wait_until([&] { return target.text() == expected; })) << text::utf16_to_utf8(target.text());
}

// The read hotkey still down and the bar in front: the copy waits for the key to go up, and the
// window the person was in comes back to the front for it.
TEST(WinTyping, CopyWaitsForTheHeldKeyAndGoesToTheWindowThePersonWasIn) {
  EditTarget target;
  ASSERT_NE(target.window(), nullptr) << "the helper window did not appear";
  platform::win::WinDesktop desktop;
  platform::win::WinKeyboard keyboard;
  typing::TypingSlots slots;
  platform::SteadyClock clock;
  typing::Typist typist(desktop, keyboard, clock, slots);
  const auto in_front = [&](HWND w) {
    return wait_until([&] {
      OwnWindow::pump();
      (void)desktop.set_foreground(handle(w));
      return desktop.foreground_window() == handle(w);
    });
  };
  ASSERT_TRUE(in_front(target.window()));
  typing::watch_foreground_pass(desktop, slots, desktop.current_process_id());
  ASSERT_EQ(slots.last_foreground.load(), handle(target.window()));
  OwnWindow bar;
  ASSERT_TRUE(in_front(bar.window()));

  constexpr std::uint16_t kF5 = 0x74;
  const std::array<platform::KeyEvent, 1> down = {platform::KeyEvent::key(kF5, false)};
  const std::array<platform::KeyEvent, 1> up = {platform::KeyEvent::key(kF5, true)};
  // Wine drops a key that arrives while its own idea of the focus is still settling after the bar
  // came to the front; a dropped press leaves nothing held, so pressing again is safe.
  bool held = false;
  for (int tries = 0; tries < 10 && !held; ++tries) {
    ASSERT_EQ(keyboard.send(down), 1u);
    held = wait_until(
        [&] {
          OwnWindow::pump();
          return keyboard.any_key_held();
        },
        1s);
  }
  ASSERT_TRUE(held) << "F5 never showed as held";
  auto copying = std::async(std::launch::async, [&] { return typist.send_copy_hotkey(); });
  EXPECT_EQ(copying.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(desktop.foreground_window(), handle(bar.window()));
  ASSERT_EQ(keyboard.send(up), 1u);
  while (copying.wait_for(10ms) != std::future_status::ready) OwnWindow::pump();
  const auto copied = copying.get();
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_FALSE(keyboard.any_key_held());
  EXPECT_EQ(desktop.foreground_window(), handle(target.window()));
}

// Wine runs every program at one level, so only "not above us" can be shown here: our own window,
// a child's window (same level, read through its token), and no window at all.
TEST(WinTyping, NeitherOurOwnWindowNorAChildsIsAboveUs) {
  EditTarget target;
  ASSERT_NE(target.window(), nullptr) << "the helper window did not appear";
  OwnWindow bar;
  platform::win::WinDesktop desktop;
  const auto own = platform::win::process_integrity_level(desktop.current_process_id());
  ASSERT_TRUE(own.has_value()) << "our own integrity level cannot be read";
  EXPECT_GE(*own, 0x2000u);  // medium or higher: a program of the desktop
  EXPECT_EQ(platform::win::process_integrity_level(target.pid()), own);
  EXPECT_FALSE(desktop.is_window_elevated_above_us(handle(target.window())));
  EXPECT_FALSE(desktop.is_window_elevated_above_us(handle(bar.window())));
  EXPECT_FALSE(desktop.is_window_elevated_above_us(0));

  // (TypesIntoAnotherProcessesEditControl shows the typing going ahead past the check.)
}

TEST(WinTyping, TopmostStyleReadsBack) {
  OwnWindow bar;
  platform::win::WinDesktop desktop;
  const auto w = handle(bar.window());
  ASSERT_TRUE(desktop.set_topmost(w, true));
  OwnWindow::pump();
  EXPECT_TRUE(wait_until([&] {
    OwnWindow::pump();
    return desktop.has_topmost_style(w);
  }));
  EXPECT_TRUE((GetWindowLongPtrW(bar.window(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
  ASSERT_TRUE(desktop.set_topmost(w, false));
  EXPECT_TRUE(wait_until([&] {
    OwnWindow::pump();
    return !desktop.has_topmost_style(w);
  }));
}

TEST(WinTyping, ImagePathOfAnotherProcess) {
  EditTarget target;
  ASSERT_NE(target.window(), nullptr);
  platform::win::WinDesktop desktop;
  EXPECT_EQ(desktop.window_process_id(handle(target.window())), target.pid());
  const auto path = typing::window_process_path(desktop, handle(target.window()));
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(text::ascii_iends_with(*path, "\\win_edit_target.exe")) << *path;
  EXPECT_FALSE(typing::is_claude_window(desktop, handle(target.window())));
  EXPECT_FALSE(desktop.process_image_path(0).has_value());
  EXPECT_FALSE(typing::window_process_path(desktop, 0).has_value());
}

}  // namespace
}  // namespace parlowick
