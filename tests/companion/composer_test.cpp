#include "companion/composer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat_app_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;
namespace ct = platform::control_type;

FakeNode mode_switch(const std::string& mode) { return button("Switch mode, current mode: " + mode); }
FakeNode prose(FakeNode n) { return std::move(n).cls("ProseMirror editor"); }

class ComposerTest : public ChatAppTest {
 protected:
  // The target of the one window of the tree, and the tag of the box found or the sentence.
  std::string composer_of(TargetKind kind, std::vector<FakeNode> content) {
    use(desktop({window("App").with(std::move(content))}));
    ElementRef w = *search_first(*client, {.control_type = ct::kWindow, .depth = 3});
    const auto box = find_composer(call(), {kind, std::move(w)});
    if (!box) return box.error() + (box.app_open() ? " [open]" : "");
    return box.value()->name().value_or("?");
  }
};

TEST_F(ComposerTest, TheMessageBoxByKindAndMode) {
  struct Case {
    const char* what;
    TargetKind kind;
    std::vector<FakeNode> content;
    std::string answer;
  };
  Case cases[] = {
      {"claude prompt", TargetKind::Claude, {group("Other"), nested(5, group("PROMPT"))}, "PROMPT"},
      {"claude without prompt",
       TargetKind::Claude,
       {edit("Prompt")},
       "Claude is open, but its message box is not ready yet. [open]"},
      {"focused: first edit whatever its state",
       TargetKind::Focused,
       {group().with({edit("first").disabled().off_screen()}), edit("second")},
       "first"},
      {"focused without edit",
       TargetKind::Focused,
       {text("x")},
       "Focused is open, but its message box is not ready yet. [open]"},
      {"focused too deep",
       TargetKind::Focused,
       {nested(39, edit("deep"))},
       "Focused is open, but its message box is not ready yet. [open]"},
      {"focused just deep enough", TargetKind::Focused, {nested(38, edit("deep"))}, "deep"},
      {"codex", TargetKind::Codex, {mode_switch("Codex"), prose(edit("Do anything"))}, "Do anything"},
      {"chatgpt", TargetKind::ChatGpt, {mode_switch("ChatGPT"), prose(edit("Message ChatGPT"))}, "Message ChatGPT"},
      {"work mode takes its own box",
       TargetKind::ChatGpt,
       {mode_switch("ChatGPT Work"), prose(edit("Message ChatGPT")), prose(edit("Work with ChatGPT"))},
       "Work with ChatGPT"},
      {"codex target in chatgpt mode",
       TargetKind::Codex,
       {mode_switch("ChatGPT"), prose(edit("Message ChatGPT"))},
       "Codex is open, but its message box is not ready yet. [open]"},
      {"no mode",
       TargetKind::ChatGpt,
       {prose(edit("Message ChatGPT"))},
       "ChatGPT is open, but its message box is not ready yet. [open]"},
      {"edit before group",
       TargetKind::ChatGpt,
       {mode_switch("ChatGPT"), prose(group("Message ChatGPT")).id("group"), prose(edit("Message ChatGPT")).id("edit")},
       "Message ChatGPT"},
      {"group when no edit", TargetKind::Codex, {mode_switch("Codex"), prose(group("Do anything"))}, "Do anything"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(composer_of(c.kind, std::move(c.content)), c.answer) << c.what;
  }
}

TEST_F(ComposerTest, TheEditIsTakenBeforeAGroupThatComesFirst) {
  use(desktop({window("App").with({mode_switch("ChatGPT"), prose(group("Message ChatGPT")).id("group"),
                                   prose(edit("Message ChatGPT")).id("edit")})}));
  ElementRef w = *search_first(*client, {.control_type = ct::kWindow, .depth = 3});
  const auto box = find_composer(call(), {TargetKind::ChatGpt, w});
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box.value()->control_type().value_or(0), ct::kEdit);
}

TEST_F(ComposerTest, AChatGptBoxMustBeLiveExactlyNamedAndProseMirror) {
  const std::string missing = "ChatGPT is open, but its message box is not ready yet. [open]";
  std::vector<FakeNode> boxes;
  boxes.push_back(prose(edit("Message ChatGPT")).disabled());
  boxes.push_back(prose(edit("Message ChatGPT")).off_screen());
  boxes.push_back(edit("Message ChatGPT").cls("ProseMirrorX editor"));
  boxes.push_back(edit("Message ChatGPT").cls("prosemirror"));
  boxes.push_back(prose(edit("message chatgpt")));
  boxes.push_back(prose(edit("Message ChatGPT ")));
  boxes.push_back(prose(edit("Message ChatGPT")).failing(Op::ClassName));
  boxes.push_back(prose(edit("Message ChatGPT")).failing(Op::Offscreen));
  for (FakeNode& box : boxes) {
    EXPECT_EQ(composer_of(TargetKind::ChatGpt, {mode_switch("ChatGPT"), std::move(box)}), missing);
  }
  EXPECT_EQ(composer_of(TargetKind::ChatGpt, {mode_switch("ChatGPT"), edit("Message ChatGPT").cls("a\tProseMirror")}),
            "Message ChatGPT");
}

TEST_F(ComposerTest, AnAntigravityBoxByItsClassOrItsPlaceholder) {
  struct Case {
    FakeNode box;
    bool found;
  };
  Case cases[] = {
      {edit("x").cls("prompt-input"), true},
      {edit("x").cls("prompt-input other"), false},
      {edit("Type a message... (Ctrl+L)").cls("prompt-input other"), true},
      {edit("x").cls("prompt-input").disabled().off_screen(), true},
      {edit("Type a message...").failing(Op::ClassName), true},
      {edit("type a message...").cls("x"), false},
      {edit("x").cls("x").failing(Op::Name), false},
  };
  for (Case& c : cases) {
    const std::string got = composer_of(TargetKind::Antigravity, {std::move(c.box)});
    EXPECT_EQ(got != "Antigravity is open, but its message box is not ready yet. [open]", c.found) << got;
  }
}

TEST_F(ComposerTest, TheLogLinesOfASearch) {
  (void)composer_of(TargetKind::Antigravity, {edit("x")});
  EXPECT_THAT(log.take(),
              ElementsAre("composer target=\"Antigravity\"", "antigravity matcher: searching Edit control",
                          R"(antigravity matcher failed: Error { code: 1, message: "can not find element" })",
                          "antigravity matcher result: false"));
  (void)composer_of(TargetKind::Antigravity, {edit("x").cls("prompt-input")});
  EXPECT_THAT(log.take(), ElementsAre("composer target=\"Antigravity\"", "antigravity matcher: searching Edit control",
                                      "antigravity matcher result: true"));
  (void)composer_of(TargetKind::Codex, {});
  EXPECT_THAT(log.take(), ElementsAre("composer target=\"Codex\""));
}

TEST(ComposerNames, ByMode) {
  EXPECT_EQ(chatgpt_composer_name(ChatGptMode::Codex), "Do anything");
  EXPECT_EQ(chatgpt_composer_name(ChatGptMode::ChatGpt), "Message ChatGPT");
  EXPECT_EQ(chatgpt_composer_name(ChatGptMode::ChatGptWork), "Work with ChatGPT");
}

}  // namespace
}  // namespace parlowick::companion
