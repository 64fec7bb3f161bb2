#include "companion/target_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat_app_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;

const std::string kAnyLabel = "Claude, ChatGPT, Codex, or Antigravity IDE";
const std::string kNotClaudeApp =
    "A window called Claude is open, but it is not the Claude chat app \xE2\x80\x94 open the Claude desktop app and "
    "try again.";

class TargetStatusTest : public ChatAppTest {
 protected:
  FakeNode claude(bool with_prompt = true) {
    FakeNode w = window("Claude").hwnd(process_window(kClaudeExe));
    if (with_prompt) w = std::move(w).with({group("Prompt")});
    return w;
  }
  FakeNode chatgpt(const std::string& mode, std::vector<FakeNode> content = {}) {
    content.insert(content.begin(), button("Switch mode, current mode: " + mode));
    return window("ChatGPT").hwnd(process_window(kChatGptExe)).with(std::move(content));
  }
  static FakeNode prose(std::string name) { return edit(std::move(name)).cls("ProseMirror"); }
  FakeNode antigravity(std::vector<FakeNode> content = {}) {
    return window("main.py - Antigravity IDE").with(std::move(content));
  }

  std::string status(std::optional<std::string_view> target) {
    return to_json(target_status(uia, screen, log, target));
  }
  std::string foreground(std::optional<std::string_view> target) {
    const auto front = target_is_foreground(uia, screen, log, target);
    if (!front) return front.error();
    return *front ? "true" : "false";
  }
};

std::string record(bool found, bool ready, const std::string& name, const std::string& label,
                   const std::string& detail) {
  return to_json(ConversationTargetStatus{found, ready, name, label, detail});
}

std::string not_ready(bool found, const std::string& detail) { return record(found, false, "", kAnyLabel, detail); }

TEST_F(TargetStatusTest, TheLabelOfEachKind) {
  EXPECT_EQ(target_label(TargetKind::Claude), "Claude \xE2\x80\x94 desktop app");
  EXPECT_EQ(target_label(TargetKind::Codex), "Codex \xE2\x80\x94 current Windows task");
  EXPECT_EQ(target_label(TargetKind::ChatGpt), "ChatGPT \xE2\x80\x94 desktop app");
  EXPECT_EQ(target_label(TargetKind::Antigravity), "Antigravity IDE \xE2\x80\x94 current Windows task");
  EXPECT_EQ(target_label(TargetKind::Focused), "Focused text box");
}

TEST_F(TargetStatusTest, ReadyOrNotWithFoundFromWhatTheResolutionSaw) {
  const platform::WindowHandle notepad = process_window(kNotepadExe);
  screen.set_foreground_now(notepad);
  struct Case {
    const char* what;
    std::vector<FakeNode> windows;
    std::optional<std::string_view> target;
    std::string answer;
  };
  Case cases[] = {
      {"claude ready",
       {claude()},
       "claude",
       record(true, true, "Claude", "Claude \xE2\x80\x94 desktop app", "Claude is open and its message box is ready.")},
      {"focused ready",
       {window("Notes").hwnd(notepad).with({edit("Body")})},
       "focused",
       record(true, true, "Focused", "Focused text box", "Focused is open and its message box is ready.")},
      {"codex ready",
       {chatgpt("Codex", {prose("Do anything")})},
       std::nullopt,
       record(true, true, "Codex", "Codex \xE2\x80\x94 current Windows task",
              "Codex is open and its message box is ready.")},
      {"antigravity ready",
       {antigravity({edit("Chat").cls("prompt-input")})},
       "antigravity",
       record(true, true, "Antigravity", "Antigravity IDE \xE2\x80\x94 current Windows task",
              "Antigravity is open and its message box is ready.")},
      {"resolved, message box missing: found, but no name",
       {chatgpt("ChatGPT")},
       "chatgpt",
       not_ready(true, "ChatGPT is open, but its message box is not ready yet.")},
      {"claude without its prompt",
       {claude(false)},
       "claude",
       not_ready(true, "The Claude chat app is open, but its message box is not ready yet.")},
      {"chatgpt in the other mode",
       {chatgpt("Codex")},
       "chatgpt",
       not_ready(true, "ChatGPT is open, but it is showing Codex rather than ChatGPT.")},
      // The sentence says " is open", but the app was not seen.
      {"a window called Claude that is not the app",
       {window("Claude").hwnd(notepad).with({group("Prompt")})},
       "claude",
       not_ready(false, kNotClaudeApp)},
      {"two ready chatgpt windows, none in front",
       {chatgpt("ChatGPT"), chatgpt("ChatGPT")},
       "chatgpt",
       not_ready(false, "More than one ChatGPT window is ready. Bring the one you want to the front and try again.")},
      {"nothing open",
       {},
       std::nullopt,
       not_ready(false, "Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open.")},
      {"claude not open", {}, "claude", not_ready(false, "The Claude desktop window is not open.")},
  };
  for (Case& c : cases) {
    uia.set_tree(desktop(std::move(c.windows)));
    EXPECT_EQ(status(c.target), c.answer) << c.what;
  }
}

TEST_F(TargetStatusTest, AClientThatCannotStartIsNotFound) {
  uia.set_tree(desktop({claude()}));
  uia.fail_start();
  EXPECT_EQ(status("claude"), not_ready(false, kStartFailure));
  EXPECT_EQ(foreground("claude"), kStartFailure);
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST_F(TargetStatusTest, WritesOnlyTheLinesOfResolutionAndMessageBox) {
  uia.set_tree(desktop({claude()}));
  (void)status("claude");
  EXPECT_THAT(log.take(), ElementsAre(R"(resolve_target requested=Some("claude"))", R"(composer target="Claude")"));
  (void)foreground(std::nullopt);
  EXPECT_THAT(log.take(), ElementsAre("resolve_target requested=None"));
}

TEST_F(TargetStatusTest, ForegroundComparesTheWindowsHandleWithTheWindowInFront) {
  const platform::WindowHandle other = process_window(kNotepadExe);
  FakeNode gpt = chatgpt("ChatGPT");  // no message box: in front all the same
  const platform::WindowHandle gpt_handle = gpt.handle;
  struct Case {
    const char* what;
    std::vector<FakeNode> windows;
    platform::WindowHandle front;
    std::optional<std::string_view> target;
    std::string answer;
  };
  Case cases[] = {
      {"in front without a message box", {std::move(gpt)}, gpt_handle, "chatgpt", "true"},
      {"another window in front", {claude()}, other, "claude", "false"},
      {"unreadable handle",
       {antigravity().failing(Op::NativeWindowHandle)},
       other,
       "antigravity",
       "Antigravity's Windows handle is unavailable."},
      // No handle of its own and no window in front: still not the window in front.
      {"no handle, nothing in front", {antigravity()}, 0, "antigravity", "false"},
      // UI Automation hands the handle sign-extended; the desktop hands it as it is.
      {"same low 32 bits", {antigravity().hwnd(other | 0xFFFFFFFF00000000u)}, other, "antigravity", "true"},
      {"not resolved", {}, other, "codex", "The ChatGPT desktop window is not open."},
  };
  for (Case& c : cases) {
    uia.set_tree(desktop(std::move(c.windows)));
    screen.set_foreground_now(c.front);
    EXPECT_EQ(foreground(c.target), c.answer) << c.what;
  }
  // The window in front is the one resolved.
  const platform::WindowHandle claude_handle = process_window(kClaudeExe);
  uia.set_tree(desktop({window("Claude").hwnd(claude_handle).with({group("Prompt")})}));
  screen.set_foreground_now(claude_handle);
  EXPECT_EQ(foreground("claude"), "true");
}

}  // namespace
}  // namespace parlowick::companion
