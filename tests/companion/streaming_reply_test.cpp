#include "companion/streaming_reply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat_app_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;

class StreamingReplyTest : public ChatAppTest {
 protected:
  FakeNode claude(Rect at, std::vector<FakeNode> content) {
    content.insert(content.begin(), group("Prompt"));
    return window("Claude").hwnd(process_window(kClaudeExe)).at(at).with(std::move(content));
  }
  FakeNode chatgpt(const std::string& mode, std::vector<FakeNode> content) {
    content.insert(content.begin(), button("Switch mode, current mode: " + mode));
    return window("ChatGPT").hwnd(process_window(kChatGptExe)).with(std::move(content));
  }
  std::string read(std::vector<FakeNode> windows, std::optional<std::string_view> target) {
    uia.set_tree(desktop(std::move(windows)));
    const auto text = read_streaming_reply(uia, screen, log, target);
    return text ? "text: " + *text : text.error();
  }
};

constexpr Rect kWindow{0, 0, 1000, 800};
FakeNode text_at(std::string name, std::int32_t left, std::int32_t top) {
  return text(std::move(name)).at({left, top, left + 100, top + 20});
}

TEST_F(StreamingReplyTest, TheLeftHalfInReadingOrder) {
  struct Case {
    const char* what;
    Rect window;
    std::vector<FakeNode> content;
    std::string answer;
  };
  Case cases[] = {
      {"no text elements", kWindow, {button("Copy")}, "text: "},
      {"499 counts, 500 does not", kWindow, {text_at("in", 499, 10), text_at("out", 500, 0)}, "text: in"},
      {"right 1001: the middle is 501",
       {0, 0, 1001, 800},
       {text_at("in", 500, 10), text_at("out", 501, 0)},
       "text: in"},
      {"right equal to left: only what begins left of the window",
       {200, 0, 200, 800},
       {text_at("before", 199, 10), text_at("at", 200, 0)},
       "text: before"},
      {"top to bottom, then left to right",
       kWindow,
       {text_at("c", 300, 50), text_at("b", 200, 10), text_at("a", 100, 10), text_at("d", 0, 90)},
       "text: a b c d"},
      {"equal places keep the search order",
       kWindow,
       {text_at("first", 10, 10), group().with({text_at("second", 10, 10)}), text_at("third", 10, 10)},
       "text: first second third"},
      {"a monitor left of the primary one",
       {-1920, -100, 0, 900},
       {text_at("lower", -1900, 10), text_at("upper", -1000, -40), text_at("right half", -960, -90)},
       "text: upper lower"},
      {"names are trimmed, inner line breaks stay",
       kWindow,
       {text_at(" \n first line\nsecond line\t", 10, 10), text_at("\xE3\x80\x80next\xC2\xA0", 10, 30)},
       "text: first line\nsecond line next"},
      {"blank names drop out",
       kWindow,
       {text_at(" \r\n ", 10, 10), text_at("", 10, 20), text_at("kept", 10, 30)},
       "text: kept"},
      {"unreadable name or rectangle drop out",
       kWindow,
       {text_at("no name", 10, 10).failing(Op::Name), text_at("no place", 10, 20).failing(Op::Rectangle),
        text_at("kept", 10, 30)},
       "text: kept"},
      {"disabled and off-screen text counts",
       kWindow,
       {text_at("disabled", 10, 10).disabled(), text_at("hidden", 10, 20).off_screen()},
       "text: disabled hidden"},
      {"only the left edge is tested", kWindow, {text("wide").at({10, 5, 5000, 9000})}, "text: wide"},
      {"a failed search is nothing yet",
       kWindow,
       {text_at("lost", 10, 10), group().with({group().failing(Op::ControlType)})},
       "text: "},
      {"depth 40 under the window",
       kWindow,
       {nested(38, text_at("deep", 10, 10)), nested(39, text_at("deeper", 10, 0))},
       "text: deep"},
      {"only Text elements", kWindow, {group("group").at({10, 10, 20, 20}), text_at("text", 10, 20)}, "text: text"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(read({claude(c.window, std::move(c.content))}, "claude"), c.answer) << c.what;
  }
}

TEST_F(StreamingReplyTest, TheItemOfOneElement) {
  uia.set_tree(desktop({text(" hello ").at({10, -5, 20, 0}).id("a"), text(" ").failing(Op::Rectangle)}));
  auto all = *search_all(*uia.start(), {.control_type = platform::control_type::kText, .depth = 2});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(streaming_text_item(all[0], 11), (StreamingTextItem{-5, 10, "hello"}));
  EXPECT_EQ(streaming_text_item(all[0], 10), std::nullopt);
  // The rectangle is read only for a name that is not blank.
  const int before = uia.reads(Op::Rectangle);
  EXPECT_EQ(streaming_text_item(all[1], 100), std::nullopt);
  EXPECT_EQ(uia.reads(Op::Rectangle), before);
}

TEST_F(StreamingReplyTest, CodexAndChatGptAnswerNothingAtOnce) {
  for (const char* mode : {"Codex", "ChatGPT"}) {
    FakeNode w = chatgpt(mode, {text_at("streaming", 10, 10)}).failing(Op::Rectangle);
    EXPECT_EQ(read({std::move(w)}, std::nullopt), "text: ") << mode;
  }
  EXPECT_EQ(uia.reads(Op::Rectangle), 0);
}

TEST_F(StreamingReplyTest, FailuresAndTheLogLine) {
  EXPECT_EQ(read({claude(kWindow, {text_at("x", 10, 10)}).failing(Op::Rectangle)}, "claude"),
            "The window's position could not be read.");
  EXPECT_EQ(read({}, "antigravity"), "The Antigravity IDE window is not open.");
  EXPECT_THAT(log.take(), ElementsAre(R"(resolve_target requested=Some("claude"))",
                                      R"(resolve_target requested=Some("antigravity"))"));
  uia.fail_start();
  EXPECT_EQ(read({}, std::nullopt), kStartFailure);
  EXPECT_THAT(log.take(), ::testing::IsEmpty());
}

TEST_F(StreamingReplyTest, AntigravityAndTheWindowInFront) {
  EXPECT_EQ(read({window("main.py - Antigravity IDE").at(kWindow).with({text_at("agent", 10, 10)})}, "antigravity"),
            "text: agent");
  const platform::WindowHandle notes = process_window(kNotepadExe);
  screen.set_foreground_now(notes);
  EXPECT_EQ(
      read({window("Notes").hwnd(notes).at(kWindow).with({text_at("typed", 10, 10), text_at("r", 600, 0)})}, "focused"),
      "text: typed");
}

}  // namespace
}  // namespace parlowick::companion
