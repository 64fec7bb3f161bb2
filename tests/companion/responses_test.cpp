#include "companion/responses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "chat_app_fixture.hpp"
#include "platform/fake/fake_clock.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ResponsesTest : public ChatAppTest {
 protected:
  // The app window of a kind, at 0..1000, with the content; Focused is a Notepad window in front.
  FakeNode app(TargetKind kind, std::vector<FakeNode> content) {
    FakeNode w;
    switch (kind) {
      case TargetKind::Claude:
        w = window("Claude").hwnd(process_window(kClaudeExe)).with({group("Prompt")});
        break;
      case TargetKind::Codex:
      case TargetKind::ChatGpt:
        w = window("ChatGPT")
                .hwnd(process_window(kChatGptExe))
                .with({button(kind == TargetKind::Codex ? "Switch mode, current mode: Codex"
                                                        : "Switch mode, current mode: ChatGPT")});
        break;
      case TargetKind::Antigravity:
        w = window("main.py - Antigravity IDE");
        break;
      case TargetKind::Focused: {
        const platform::WindowHandle h = process_window(kNotepadExe);
        screen.set_foreground_now(h);
        w = window("Notes").hwnd(h);
        break;
      }
    }
    return std::move(w).at({0, 0, 1000, 800}).with(std::move(content));
  }
  static std::string_view target_of(TargetKind kind) {
    constexpr std::string_view kTargets[] = {"claude", "codex", "chatgpt", "antigravity", "focused"};
    return kTargets[static_cast<std::size_t>(kind)];
  }

  std::string state(TargetKind kind, std::vector<FakeNode> content) {
    uia.set_tree(desktop({app(kind, std::move(content))}));
    const auto s = response_state(uia, screen, log, target_of(kind));
    return s ? to_json(*s) : s.error();
  }

  // A copy button that puts `text` on the clipboard (none: something that is no text).
  FakeNode copy_button(std::string name, std::optional<std::u16string> text) {
    return button(std::move(name)).invokable([this, text](FakeNode&) {
      uia.set_clipboard(text);
      return AutomationStatus(Unit{});
    });
  }
  std::string copy(TargetKind kind, std::vector<FakeNode> content) {
    uia.set_tree(desktop({app(kind, std::move(content))}));
    return copy_now(target_of(kind));
  }
  std::string copy_now(std::optional<std::string_view> target) {
    const auto text = copy_response(uia, screen, log, clock, target);
    return text ? "copied: " + *text : text.error();
  }

  FakeClock clock;
};

std::string counts(bool busy, std::uint64_t completed) {
  return to_json(ConversationResponseState{busy, completed != 0, completed});
}

TEST_F(ResponsesTest, StopAndCopyRulesByKind) {
  using K = TargetKind;
  struct Case {
    const char* what;
    TargetKind kind;
    std::vector<FakeNode> buttons;
    std::string answer;
  };
  Case cases[] = {
      {"no buttons", K::Claude, {}, counts(false, 0)},
      {"a failed search counts nothing",
       K::Claude,
       {button("Copy"), button("Stop"), group().with({group().failing(Op::ControlType)})},
       counts(false, 0)},
      {"copy code never counts", K::Claude, {button("Copy"), button("Copy code"), button("Copy")}, counts(false, 2)},
      {"claude: contains and prefix",
       K::Claude,
       {button("Copy message"), button("Stop generating"), button("xcopy")},
       counts(true, 2)},
      {"claude: case folded", K::Claude, {button("STOP"), button("COPY")}, counts(true, 1)},
      {"claude: stop must begin the name", K::Claude, {button("Nonstop")}, counts(false, 0)},
      {"codex: exact after lower-casing",
       K::Codex,
       {button("COPY"), button("Copy"), button("Copy message"), button("Stop generating")},
       counts(false, 2)},
      {"codex: stop", K::Codex, {button("Stop")}, counts(true, 0)},
      {"chatgpt: exact", K::ChatGpt, {button("copy"), button("Stop generating"), button("stop")}, counts(true, 1)},
      {"antigravity: copy response only",
       K::Antigravity,
       {button("Copy"), button("Copy Response"), button("Copy response code"), button("Stop generating")},
       counts(true, 1)},
      {"focused: like claude", K::Focused, {button("Copy to clipboard"), button("Stop")}, counts(true, 1)},
      {"disabled, off-screen and right-half buttons count",
       K::Claude,
       {button("Copy").disabled(), button("Copy").off_screen(), button("Copy").at({900, 0, 950, 20}),
        button("Stop").disabled()},
       counts(true, 3)},
      {"an unreadable name passes no rule", K::Claude, {button("Copy").failing(Op::Name)}, counts(false, 0)},
      {"deep buttons count to depth 40",
       K::Claude,
       {nested(38, button("Copy")), nested(39, button("Copy"))},
       counts(false, 1)},
  };
  for (Case& c : cases) {
    EXPECT_EQ(state(c.kind, std::move(c.buttons)), c.answer) << c.what;
  }
}

TEST_F(ResponsesTest, StateLogsItsLineAndEachMatchOfBothPasses) {
  EXPECT_EQ(state(TargetKind::Claude, {button("Stop response"), button("Copy"), button("Copy code"), button("Copy")}),
            counts(true, 2));
  EXPECT_THAT(
      log.take(),
      ElementsAre(R"(response_state target=Some("claude"))", R"(resolve_target requested=Some("claude"))",
                  "button matched name='Stop response'", "button matched name='Copy'", "button matched name='Copy'"));
}

TEST_F(ResponsesTest, StateFailsOnlyWithTheStartOrResolution) {
  uia.set_tree(desktop());
  auto s = response_state(uia, screen, log, std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open.");
  uia.fail_start();
  s = response_state(uia, screen, log, "x\"y");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kStartFailure);
  // The line comes before the client.
  EXPECT_THAT(log.take(), ElementsAre("response_state target=None", "resolve_target requested=None",
                                      R"(response_state target=Some("x\"y"))"));
}

TEST_F(ResponsesTest, CopiesTheLastCandidateLeftOfTheMiddle) {
  using K = TargetKind;
  struct Case {
    const char* what;
    TargetKind kind;
    std::vector<FakeNode> buttons;
    std::string answer;
  };
  Case cases[] = {
      {"499 is left of the middle, 500 is not",
       K::Claude,
       {copy_button("Copy", u"left").at({499, 10, 520, 30}), copy_button("Copy", u"right").at({500, 40, 520, 60})},
       "copied: left"},
      {"nothing left of the middle",
       K::Claude,
       {copy_button("Copy", u"right").at({500, 40, 520, 60})},
       "No completed Claude response is available yet."},
      {"no copy button", K::Codex, {button("Copy code")}, "No completed Codex response is available yet."},
      {"only the left edge counts", K::Claude, {copy_button("Copy", u"wide").at({100, 10, 2000, 30})}, "copied: wide"},
      {"an unreadable rectangle is a candidate",
       K::Claude,
       {copy_button("Copy", u"first").at({10, 10, 30, 30}), copy_button("Copy", u"unplaced").failing(Op::Rectangle)},
       "copied: unplaced"},
      {"the last of several in search order",
       K::Claude,
       {copy_button("Copy", u"one").at({10, 500, 30, 520}),
        group().with({copy_button("Copy", u"two").at({10, 10, 30, 30})}),
        copy_button("Copy", u"three").at({10, 0, 1, 1})},
       "copied: three"},
      {"antigravity copies its copy response button",
       K::Antigravity,
       {copy_button("Copy response", u"reply"), copy_button("Copy", u"other")},
       "copied: reply"},
      {"no invoke pattern on the last: no other is tried",
       K::Claude,
       {copy_button("Copy", u"earlier"), button("Copy")},
       "The latest Claude response could not be copied."},
      {"invoke fails",
       K::ChatGpt,
       {copy_button("Copy", u"x").failing(Op::Invoke)},
       "The latest ChatGPT response could not be copied."},
      {"blank text", K::Claude, {copy_button("Copy", u" \r\n\t\u3000 ")}, "The copied Claude response was empty."},
      {"empty text", K::Focused, {copy_button("Copy", u"")}, "The copied Focused response was empty."},
      {"white space at the ends stays", K::Claude, {copy_button("Copy", u"  Done.\n")}, "copied:   Done.\n"},
      {"no text on the clipboard",
       K::Claude,
       {copy_button("Copy", std::nullopt)},
       "The copied response could not be read."},
      {"a text that is no valid UTF-16",
       K::Claude,
       {copy_button("Copy", std::u16string(1, char16_t(0xD800)))},
       "The copied response could not be read."},
  };
  for (Case& c : cases) {
    uia.set_clipboard(u"before");
    EXPECT_EQ(copy(c.kind, std::move(c.buttons)), c.answer) << c.what;
    EXPECT_FALSE(uia.clipboard_open()) << c.what;
  }
}

TEST_F(ResponsesTest, AnUnreadableWindowRectangleKeepsEveryCopyButton) {
  uia.set_tree(desktop({app(TargetKind::Claude, {copy_button("Copy", u"left").at({10, 10, 20, 20}),
                                                 copy_button("Copy", u"right").at({900, 10, 920, 20})})
                            .failing(Op::Rectangle)}));
  EXPECT_EQ(copy_now("claude"), "copied: right");
}

TEST_F(ResponsesTest, OnlyTheLastCandidateIsClickedAndTheClipboardReadAfterThePause) {
  uia.set_tree(
      desktop({app(TargetKind::Claude, {copy_button("Copy", u"a").id("a"), copy_button("Copy", u"b").id("b")})}));
  EXPECT_EQ(copy_now("claude"), "copied: b");
  EXPECT_EQ(uia.node("a").invoke_count, 0);
  EXPECT_EQ(uia.node("b").invoke_count, 1);
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(150));
  EXPECT_EQ(uia.clipboard_open_attempts(), 1);
  EXPECT_EQ(uia.clipboard_closes(), 1);
}

TEST_F(ResponsesTest, AClipboardThatDidNotChangeIsNoCopy) {
  // The button offers Invoke but puts nothing on the clipboard: what was there is not the reply.
  uia.set_clipboard(u"older text");
  uia.set_tree(desktop({app(TargetKind::Claude, {button("Copy").invokable()})}));
  EXPECT_EQ(copy_now("claude"), "The copied response could not be read.");
  EXPECT_EQ(uia.clipboard_open_attempts(), 0);

  // The same text copied again is a copy.
  uia.set_tree(desktop({app(TargetKind::Claude, {copy_button("Copy", u"older text")})}));
  EXPECT_EQ(copy_now("claude"), "copied: older text");

  // Where the system gives no sequence number, the clipboard is read as it is.
  uia.set_clipboard_sequence(0);
  uia.set_tree(desktop({app(TargetKind::Claude, {button("Copy").invokable()})}));
  EXPECT_EQ(copy_now("claude"), "copied: older text");
}

TEST_F(ResponsesTest, AClipboardHeldOpenByAnotherProgram) {
  uia.set_tree(desktop({app(TargetKind::Claude, {button("Copy").invokable([this](FakeNode&) {
                              uia.set_clipboard(u"reply");
                              uia.hold_clipboard(11);
                              return AutomationStatus(Unit{});
                            })})}));
  EXPECT_EQ(copy_now("claude"), "Windows could not open the clipboard.");
  EXPECT_EQ(uia.clipboard_open_attempts(), 11);
  EXPECT_EQ(uia.clipboard_closes(), 0);
}

TEST_F(ResponsesTest, CopyLogsItsLineButNeverTheCopiedText) {
  uia.set_tree(desktop({app(TargetKind::Claude, {copy_button("Copy", u"secret reply"), button("Copy code")})}));
  EXPECT_EQ(copy_now(std::nullopt), "copied: secret reply");
  EXPECT_THAT(log.take(),
              ElementsAre("copy_response target=None", "resolve_target requested=None", "button matched name='Copy'",
                          R"(matching_buttons names=["copy"] match=Contains exclude=["code"] matched=1)"));

  uia.fail_start();
  EXPECT_EQ(copy_now("claude"), kStartFailure);
  EXPECT_THAT(log.take(), ElementsAre(R"(copy_response target=Some("claude"))"));
  uia.fail_start(false);
  uia.set_tree(desktop());
  EXPECT_EQ(copy_now("antigravity"), "The Antigravity IDE window is not open.");
  EXPECT_THAT(log.take(), ElementsAre(R"(copy_response target=Some("antigravity"))",
                                      R"(resolve_target requested=Some("antigravity"))"));
}

}  // namespace
}  // namespace parlowick::companion
