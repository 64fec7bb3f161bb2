#include "companion/target.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat_app_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;

const std::string kNeither = "Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open.";
const std::string kNotClaudeApp =
    "A window called Claude is open, but it is not the Claude chat app \xE2\x80\x94 open the Claude desktop app and "
    "try again.";
const std::string kClaudeNotReady = "The Claude chat app is open, but its message box is not ready yet.";

class TargetTest : public ChatAppTest {
 protected:
  FakeNode claude(bool with_prompt = true, std::string name = "Claude") {
    FakeNode w = window(std::move(name)).hwnd(process_window(kClaudeExe));
    if (with_prompt) w = std::move(w).with({group("Prompt").with({edit("Message")})});
    return w;
  }
  FakeNode chatgpt(const std::string& mode) {
    return window("ChatGPT").hwnd(process_window(kChatGptExe)).with({button("Switch mode, current mode: " + mode)});
  }
  FakeNode antigravity(std::string name = "main.py - Antigravity IDE") {
    return window(std::move(name)).hwnd(process_window(kAntigravityExe));
  }
  // Puts the window of `path` in front, as a window of its own outside the tree.
  void front_process(std::optional<std::string> path) { screen.set_foreground_now(process_window(std::move(path))); }

  // "Claude 'window name'" or the sentence, with " [open]" when the app counts as open.
  std::string answer(std::optional<std::string_view> target) {
    const auto found = resolve_target(call(), target);
    if (!found) return found.error() + (found.app_open() ? " [open]" : "");
    return std::string(display_name(found->kind)) + " '" + found->window->name().value_or("?") + "'";
  }
};

TEST_F(TargetTest, TheDebugFormOfTheRequestedTarget) {
  struct Case {
    std::optional<std::string_view> target;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "resolve_target requested=None"},
      {"claude", R"(resolve_target requested=Some("claude"))"},
      {" Claude", R"(resolve_target requested=Some(" Claude"))"},
      {"a\"b\\c'd", R"(resolve_target requested=Some("a\"b\\c'd"))"},
      {"t\tr\rn\n0", R"(resolve_target requested=Some("t\tr\rn\n0"))"},
      {std::string_view("nul\0!", 5), R"(resolve_target requested=Some("nul\0!"))"},
      {"\x07", R"(resolve_target requested=Some("\u{7}"))"},
      {"e\xCC\x81 caf\xC3\xA9 \xE2\x80\x8B", R"(resolve_target requested=Some("e\u{301} café \u{200b}"))"},
  };
  for (const Case& c : cases) {
    (void)resolve_target(call(), c.target);
    EXPECT_THAT(log.take(), ElementsAre(c.line));
  }
}

TEST_F(TargetTest, TargetValuesAndTheAutomaticOrder) {
  struct Case {
    const char* what;
    std::vector<FakeNode> windows;
    std::optional<std::string_view> target;
    std::string answer;
  };
  Case cases[] = {
      {"nothing open", {}, std::nullopt, kNeither},
      {"nothing open, claude", {}, "claude", "The Claude desktop window is not open."},
      {"claude", {claude()}, "claude", "Claude 'Claude'"},
      {"claude not ready, automatic", {claude(false)}, std::nullopt, kNeither},
      {"claude not ready, named", {claude(false)}, "claude", kClaudeNotReady + " [open]"},
      {"upper case target runs the automatic order", {claude()}, "Claude", "Claude 'Claude'"},
      {"blank before the target", {antigravity()}, " claude", "Antigravity 'main.py - Antigravity IDE'"},
      {"openai is no value", {chatgpt("Codex")}, "openai", "Codex 'ChatGPT'"},
      {"not the app", {window("CLAUDE").hwnd(process_window(kNotepadExe))}, "claude", kNotClaudeApp},
      {"second claude window has the prompt", {claude(false), claude(true, "CLAUDE")}, "claude", "Claude 'CLAUDE'"},
      {"antigravity when claude is not ready",
       {antigravity(), claude(false)},
       std::nullopt,
       "Antigravity 'main.py - Antigravity IDE'"},
      {"claude first when ready", {antigravity(), claude()}, "anything", "Claude 'Claude'"},
      {"antigravity by name",
       {window("x - Antigravity IDE").hwnd(process_window(kNotepadExe))},
       "antigravity",
       "Antigravity 'x - Antigravity IDE'"},
      {"antigravity words in lower case",
       {window("antigravity ide").hwnd(process_window(kNotepadExe))},
       "antigravity",
       "The Antigravity IDE window is not open."},
      {"antigravity by path", {antigravity("Welcome")}, "antigravity", "Antigravity 'Welcome'"},
      {"codex", {chatgpt("Codex")}, "codex", "Codex 'ChatGPT'"},
      {"chatgpt showing codex",
       {chatgpt("Codex")},
       "chatgpt",
       "ChatGPT is open, but it is showing Codex rather than ChatGPT. [open]"},
      {"chatgpt errors are dropped in the automatic order", {chatgpt("Nothing")}, std::nullopt, kNeither},
  };
  for (Case& c : cases) {
    use(desktop(std::move(c.windows)));
    EXPECT_EQ(answer(c.target), c.answer) << c.what;
  }
}

TEST_F(TargetTest, BothClaudeAndAntigravityOpenWithoutATarget) {
  use(desktop({antigravity(), claude()}));
  EXPECT_EQ(answer(std::nullopt), "Claude 'Claude'");
}

TEST_F(TargetTest, CurrentPicksTheAppOfTheProcessInFront) {
  struct Case {
    std::optional<std::string> front;
    std::string answer;
  };
  const Case cases[] = {
      {kClaudeExe, "Claude 'Claude'"},
      {R"(C:\Users\me\claude-tools\editor.exe)", "Claude 'Claude'"},  // the word in a folder name counts
      {kAntigravityExe, "Antigravity 'main.py - Antigravity IDE'"},
      {kChatGptExe, "Codex 'ChatGPT'"},
      {R"(C:\Program Files\OPENAI\App.exe)", "Codex 'ChatGPT'"},
      {"C:\\Apps\\OPENA\xC4\xB0", "Codex 'ChatGPT'"},  // U+0130 lower-cases to i and a combining dot
      {kNotepadExe, "The current window is not Claude, ChatGPT, Codex, or Antigravity IDE."},
      {std::nullopt, "The current window is not Claude, ChatGPT, Codex, or Antigravity IDE."},
  };
  use(desktop({claude(), antigravity(), chatgpt("Codex")}));
  for (const Case& c : cases) {
    front_process(c.front);
    EXPECT_EQ(answer("current"), c.answer) << c.front.value_or("(none)");
  }
  screen.set_foreground_now(0);
  EXPECT_EQ(answer("current"), "The current window is not Claude, ChatGPT, Codex, or Antigravity IDE.");
}

TEST_F(TargetTest, CurrentPassesTheFindersFailureOn) {
  use(desktop({claude(false)}));
  front_process(kClaudeExe);
  EXPECT_EQ(answer("current"), kClaudeNotReady + " [open]");
  front_process(kChatGptExe);
  EXPECT_EQ(answer("current"), "The ChatGPT desktop window is not open.");
}

TEST_F(TargetTest, FocusedIsTheWindowInFrontUnlessItsProcessIsAnApp) {
  const platform::WindowHandle notes = process_window(kNotepadExe);                      // 0x100
  const platform::WindowHandle unknown = process_window(std::nullopt);                   // 0x101
  use(desktop({claude(), window("Notes").hwnd(notes), window("Other").hwnd(unknown)}));  // claude: 0x102

  screen.set_foreground_now(notes);
  EXPECT_EQ(answer("focused"), "Focused 'Notes'");
  screen.set_foreground_now(unknown);  // no path: the window search decides
  EXPECT_EQ(answer("focused"), "Focused 'Other'");
  screen.set_foreground_now(0x102);
  EXPECT_EQ(answer("focused"), "Claude 'Claude'");
  front_process(kNotepadExe);  // in front, but not in the tree
  EXPECT_EQ(answer("focused"), "The focused window could not be found.");

  use(desktop({window("Bare"), window("Notes").hwnd(notes)}));  // "Bare" has no window handle
  screen.set_foreground_now(0);
  EXPECT_EQ(answer("focused"), "The focused window could not be found.");

  use(desktop({window("Bare").hwnd(notes).failing(Op::NativeWindowHandle), window("Notes").hwnd(notes)}));
  screen.set_foreground_now(notes);
  EXPECT_EQ(answer("focused"), "Focused 'Notes'");

  use(desktop({text("no windows")}));
  EXPECT_EQ(answer("focused"), "No windows are available for focused targeting.");
  front_process(kAntigravityExe);
  EXPECT_EQ(answer("focused"), "The Antigravity IDE window is not open.");
}

TEST_F(TargetTest, AFocusedHandleMatchesOnItsLow32Bits) {
  EXPECT_TRUE(is_same_window(0xFFFFFFFF80001234u, 0x80001234u));
  EXPECT_TRUE(is_same_window(0x1234, 0x1234));
  EXPECT_FALSE(is_same_window(0x1234, 0x1235));
  EXPECT_FALSE(is_same_window(0, 0));
}

TEST_F(TargetTest, TheClaudeAppIsAStoreClaudeExe) {
  struct Case {
    std::optional<std::string> path;
    bool app;
  };
  const Case cases[] = {
      {kClaudeExe, true},
      {R"(c:\program files\windowsapps\x\CLAUDE.EXE)", true},
      {R"(C:\Users\me\AppData\Local\Claude\claude.exe)", false},
      {R"(C:\Program Files\WindowsApps\x\claude.exe.bak)", false},
      {"exe", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    use(desktop({window("Claude").hwnd(process_window(c.path))}));
    const ElementRef w = *search_first(*client, {.control_type = platform::control_type::kWindow, .depth = 3});
    EXPECT_EQ(is_claude_app_window(call(), w), c.app) << c.path.value_or("(none)");
  }
}

TEST_F(TargetTest, OnlyTheResolutionWritesALogLine) {
  use(desktop({claude(), antigravity()}));
  (void)find_claude_target(call());
  (void)find_antigravity_target(call());
  (void)resolve_focused_target(call());
  EXPECT_THAT(log.take(), ElementsAre());
  EXPECT_EQ(display_name(TargetKind::Focused), "Focused");
  EXPECT_EQ(debug_optional("x"), R"(Some("x"))");
}

}  // namespace
}  // namespace parlowick::companion
