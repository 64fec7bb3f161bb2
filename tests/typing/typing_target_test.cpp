#include "typing/typing_target.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.hpp"

namespace parlowick::typing {
namespace {

using platform::fake::FakeDesktop;
using platform::fake::FakeWindow;

constexpr platform::ProcessId kOwn = 10;

struct ForegroundFixture : ::testing::Test {
  FakeDesktop desktop;
  TypingSlots slots;
  WindowHandle editor = desktop.add({.pid = 20, .tid = 21, .class_name = "Notepad", .title = "notes.txt"});
  void SetUp() override { desktop.set_current_process(kOwn, 11); }
  void bring(WindowHandle w) {
    desktop.set_foreground_now(w);
    watch_foreground_pass(desktop, slots, kOwn);
  }
};

TEST_F(ForegroundFixture, RemembersOutsideWindowsButNotOwnShellOrUnknownOnes) {
  bring(editor);
  EXPECT_EQ(slots.last_foreground.load(), editor);

  struct Case {
    platform::ProcessId pid;
    const char* cls;
    bool remembered;
  };
  const Case cases[] = {
      {kOwn, "Bar", false},                          // the bar or the update window
      {30, "Progman", false},
      {30, "WorkerW", false},
      {30, "Shell_TrayWnd", false},
      {30, "Shell_SecondaryTrayWnd", false},
      {30, "NotifyIconOverflowWindow", false},
      {30, "progman", true},                         // only exact class names are skipped
      {30, "Shell_TrayWnd ", true},
      {30, "", true},                                // unreadable class
  };
  for (const auto& c : cases) {
    slots.last_foreground.store(editor);
    const WindowHandle w = desktop.add({.pid = c.pid, .tid = 1, .class_name = c.cls});
    bring(w);
    EXPECT_EQ(slots.last_foreground.load(), c.remembered ? w : editor) << c.cls << " pid " << c.pid;
  }

  slots.last_foreground.store(editor);
  desktop.set_foreground_now(0);  // nothing in front
  watch_foreground_pass(desktop, slots, kOwn);
  EXPECT_EQ(slots.last_foreground.load(), editor);
}

TEST_F(ForegroundFixture, CaptureFailsWithoutUsableWindowAndForgetsThePreviousTarget) {
  const char* kText = "Click into the text box you want to type in, then press Talk.";
  auto r = capture_typing_target(desktop, slots);  // right after start
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kText);

  bring(editor);
  ASSERT_TRUE(capture_typing_target(desktop, slots).ok());
  EXPECT_EQ(slots.typing_target.load(), editor);

  desktop.window(editor).visible = false;  // hidden by Talk
  r = capture_typing_target(desktop, slots);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kText);
  EXPECT_EQ(slots.typing_target.load(), 0u);

  desktop.window(editor).visible = true;
  ASSERT_TRUE(capture_typing_target(desktop, slots).ok());
  desktop.close(editor);  // closed by Talk
  EXPECT_FALSE(capture_typing_target(desktop, slots).ok());
  EXPECT_EQ(slots.typing_target.load(), 0u);
}

TEST_F(ForegroundFixture, CaptureAnswersTheTitleRules) {
  struct Case {
    std::string title;
    std::string expected;
  };
  const std::string long_title(600, 'x');
  // A pair cut in half at unit 511 leaves U+FFFD in its place.
  const std::string emoji_at_cut = std::string(510, 'a') + "\xF0\x9F\x98\x80" + "tail";
  const Case cases[] = {
      {"", "the window you were using"},
      {"   ", "the window you were using"},
      {"\t\u3000\u00A0", "the window you were using"},
      {"  Inbox — Mail  ", "  Inbox — Mail  "},
      {long_title, std::string(511, 'x')},
      {emoji_at_cut, std::string(510, 'a') + "\xEF\xBF\xBD"},
  };
  bring(editor);
  for (const auto& c : cases) {
    desktop.window(editor).title = c.title;
    auto r = capture_typing_target(desktop, slots);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->title, c.expected);
    EXPECT_FALSE(r->is_claude);
  }

  desktop.window(editor).minimised = true;  // minimised still counts as visible
  EXPECT_TRUE(capture_typing_target(desktop, slots).ok());
}

TEST(ClaudeWindow, ImagePathRule) {
  struct Case {
    const char* path;
    bool claude;
  };
  const Case cases[] = {
      {R"(C:\Program Files\WindowsApps\Claude_0.9.3.0_x64__pzs8sxrjxfjjc\app\claude.exe)", true},
      {R"(C:\PROGRAM FILES\WINDOWSAPPS\CLAUDE_1\APP\CLAUDE.EXE)", true},
      {R"(C:\Program Files\WindowsApps\claude.exe)", true},
      {R"(C:\Users\me\AppData\Local\AnthropicClaude\claude.exe)", false},  // not from the Store
      {R"(C:\Program Files\WindowsApps\Other\notclaude.exe)", false},       // only ends in those letters
      {R"(C:\Program Files\WindowsApps\Other\my-claude.exe)", false},
      {R"(C:\Program Files\MyWindowsApps\claude.exe)", false},
      {R"(C:\Program Files\WindowsApps\claude.exe\other.exe)", false},
      {"claude.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_claude_image_path(c.path), c.claude) << c.path;
}

TEST_F(ForegroundFixture, ClaudeWindowFromTheOwningProcess) {
  const WindowHandle claude = desktop.add({.pid = 40, .tid = 41, .class_name = "Chrome_WidgetWin_1", .title = "Claude"});
  desktop.set_process_path(40, R"(C:\Program Files\WindowsApps\Claude_1_x64__abc\app\Claude.exe)");
  bring(claude);
  auto r = capture_typing_target(desktop, slots);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->title, "Claude");
  EXPECT_TRUE(r->is_claude);

  EXPECT_EQ(foreground_process_path(desktop), R"(C:\Program Files\WindowsApps\Claude_1_x64__abc\app\Claude.exe)");
  desktop.set_foreground_now(0);
  EXPECT_EQ(foreground_process_path(desktop), std::nullopt);

  desktop.set_process_path(40, std::nullopt);  // process cannot be opened
  EXPECT_FALSE(is_claude_window(desktop, claude));
  const WindowHandle orphan = desktop.add({.pid = 0});
  EXPECT_FALSE(is_claude_window(desktop, orphan));
  EXPECT_FALSE(is_claude_window(desktop, 0));
}

}  // namespace
}  // namespace parlowick::typing
