#include "companion/drafts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "draft_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr TargetKind kAllKinds[] = {TargetKind::Claude, TargetKind::Codex, TargetKind::ChatGpt, TargetKind::Antigravity,
                                    TargetKind::Focused};

std::string answer(const Status& s) { return s.ok() ? "ok" : s.error(); }

TEST(NormalizeDraftText, CrLfPairsAndTheEnds) {
  EXPECT_EQ(normalize_draft_text("a\r\nb"), "a\nb");
  EXPECT_EQ(normalize_draft_text("a\rb\r"), "a\rb");
  EXPECT_EQ(normalize_draft_text("\r\r\n a  b\t\n"), "a  b");
  EXPECT_EQ(normalize_draft_text("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(normalize_draft_text("\r\n"), "");
  EXPECT_EQ(normalize_draft_text("a\r\r\nb"), "a\r\nb");
}

class InsertDraftTest : public DraftTest {
 protected:
  Status insert(std::string_view draft, std::optional<std::string_view> target) {
    return insert_draft(seams(), draft, target);
  }
};

TEST_F(InsertDraftTest, ABlankDraftStartsNothingButIsLoggedByItsLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "insert_draft start len=3"},
      {"", "insert_draft start len=0"},
      {" \r\n\t\n", "insert_draft start len=5"},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", "insert_draft start len=8"},
  };
  uia.set_tree(desktop({claude()}));
  const int starts = uia.starts();
  for (const auto& [draft, line] : cases) {
    EXPECT_EQ(answer(insert(draft, "claude")), "Say or type something first.");
    EXPECT_THAT(log.take(), ElementsAre(line));
  }
  EXPECT_EQ(uia.starts(), starts);
  EXPECT_THAT(uia.actions(), IsEmpty());
}

TEST_F(InsertDraftTest, TheLengthIsInBytesBeforeTrimming) {
  EXPECT_EQ(answer(insert("\xC3\xA9", std::nullopt)), "Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open.");
  EXPECT_EQ(log.lines().front(), "insert_draft start len=2");
}

TEST_F(InsertDraftTest, EarlierFailuresAreTheAnswer) {
  uia.fail_start();
  EXPECT_EQ(answer(insert("hi", "claude")), kStartFailure);
  uia.fail_start(false);
  EXPECT_EQ(answer(insert("hi", "claude")), "The Claude desktop window is not open.");
  uia.set_tree(desktop({chatgpt("ChatGPT", {}, edit("Message ChatGPT"))}));
  EXPECT_EQ(answer(insert("hi", "chatgpt")), "ChatGPT is open, but its message box is not ready yet.");
}

TEST_F(InsertDraftTest, TheTrimmedDraftGoesInAndIsConfirmedAtTheFirstRead) {
  for (TargetKind kind : kAllKinds) {
    SCOPED_TRACE(display_name(kind));
    uia.set_tree(desktop({app_of(kind)}));
    log.take();
    const int reads = uia.reads(Op::Value);
    EXPECT_EQ(answer(insert("  word  ", target_of(kind))), "ok");
    EXPECT_THAT(uia.node("box").values_set, ElementsAre("word"));
    EXPECT_EQ(uia.reads(Op::Value) - reads, 1);
    const auto lines = log.take();
    EXPECT_EQ(lines.front(), "insert_draft start len=8");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "insert_draft confirmed in place"), 1);
    EXPECT_EQ(lines.back(), "insert_draft confirmed in place");
  }
  // Only Claude and the focused window are focused first, and given 200 ms.
  EXPECT_THAT(clock.sleeps(), ElementsAre(200ms, 200ms));
}

TEST_F(InsertDraftTest, ClaudeIsFocusedBeforeTheValueIsSet) {
  uia.set_tree(desktop({claude()}));
  EXPECT_EQ(answer(insert("hi", "claude")), "ok");
  EXPECT_THAT(uia.actions(), ElementsAre("focus box", "set_value box=hi"));
  uia.set_tree(desktop({codex()}));
  EXPECT_EQ(answer(insert("hi", "codex")), "ok");
  EXPECT_THAT(uia.actions(), ElementsAre("focus box", "set_value box=hi", "set_value box=hi"));
}

// The box shows `shown` for whatever is set.
FakeNode showing(FakeNode n, std::function<AutomationResult<std::string>(const std::string& set)> shown) {
  auto last = std::make_shared<std::string>();
  return std::move(n).with_value("").on_value(
      [last](FakeNode&, std::string_view v) -> AutomationStatus {
        *last = std::string(v);
        return Unit{};
      },
      [last, shown](FakeNode&) { return shown(*last); });
}

TEST_F(InsertDraftTest, WhatTheBoxShowsBack) {
  struct Case {
    const char* what;
    std::string draft;
    std::function<AutomationResult<std::string>(const std::string&)> shown;
    std::string answer;
    std::string last_line;
    int reads;
  };
  const std::string partial = "ChatGPT accepted only part of the draft. Nothing was sent.";
  const std::string never = "The draft was handed to ChatGPT but never appeared in its message box.";
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  const Case cases[] = {
      {"crlf draft, lf box", "a\r\nb", [&](const std::string& s) { return replace(s, "\r\n", "\n"); }, "ok",
       "insert_draft confirmed in place", 1},
      {"lf draft, crlf box", "a\nb", [&](const std::string& s) { return replace(s, "\n", "\r\n"); }, "ok",
       "insert_draft confirmed in place", 1},
      {"trailing line break", "a b", [](const std::string& s) { return s + "\n"; }, "ok",
       "insert_draft confirmed in place", 1},
      {"an older draft", "new", [](const std::string&) { return std::string("older text"); }, partial,
       "insert_draft timeout; value='<10 bytes>'", 26},
      {"cut short", "hello", [](const std::string&) { return std::string("hel\n"); }, partial,
       "insert_draft timeout; value='<4 bytes>'", 26},
      {"letter case differs", "Hi", [](const std::string&) { return std::string("hi"); }, partial,
       "insert_draft timeout; value='<2 bytes>'", 26},
      {"nothing", "hello", [](const std::string&) { return std::string(); }, never,
       "insert_draft timeout; value='<0 bytes>'", 26},
      {"only blanks", "hello", [](const std::string&) { return std::string(" \n"); }, never,
       "insert_draft timeout; value='<2 bytes>'", 26},
      {"unreadable", "hello", [](const std::string&) -> AutomationResult<std::string> { return element_gone(); }, never,
       "insert_draft timeout; value='<0 bytes>'", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = clock.elapsed();
    uia.set_tree(
        desktop({chatgpt("ChatGPT", {}, showing(edit("Message ChatGPT").cls("ProseMirror").id("box"), c.shown))}));
    log.take();
    const int reads = uia.reads(Op::Value);
    EXPECT_EQ(answer(insert(c.draft, "chatgpt")), c.answer);
    EXPECT_EQ(uia.reads(Op::Value) - reads, c.reads);
    EXPECT_EQ(clock.elapsed() - start, (c.reads - 1) * 40ms);
    EXPECT_EQ(log.lines().back(), c.last_line);
  }
}

TEST_F(InsertDraftTest, TheTimeLimitByKind) {
  struct Case {
    TargetKind kind;
    std::chrono::milliseconds shows_after;
    bool placed;
  };
  const Case cases[] = {
      {TargetKind::Antigravity, 3000ms, true},  {TargetKind::Antigravity, 5000ms, true},
      {TargetKind::Antigravity, 5001ms, false}, {TargetKind::Codex, 3000ms, false},
      {TargetKind::ChatGpt, 3000ms, false},     {TargetKind::ChatGpt, 1000ms, true},
      {TargetKind::Claude, 1000ms, true},       {TargetKind::Claude, 1001ms, false},
      {TargetKind::Focused, 1001ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(display_name(c.kind)) + " " + std::to_string(c.shows_after.count()));
    uia.set_tree(desktop({app_of(c.kind)}));
    // Shown once the clock has passed the given time after the value was set.
    std::chrono::milliseconds set_at{};
    FakeNode& b = uia.node("box");
    b.on_set_value = [&](FakeNode& n, std::string_view v) -> AutomationStatus {
      set_at = clock.elapsed();
      n.value = std::string(v);
      return Unit{};
    };
    b.on_read_value = [&](FakeNode& n) -> AutomationResult<std::string> {
      return clock.elapsed() - set_at >= c.shows_after ? *n.value : std::string();
    };
    EXPECT_EQ(insert_draft(seams(), "draft", target_of(c.kind)).ok(), c.placed);
  }
}

TEST_F(InsertDraftTest, TheBoxRefusesTheDraft) {
  struct Case {
    TargetKind kind;
    Op fails;
    std::string answer;
  };
  const Case cases[] = {
      {TargetKind::Claude, Op::Focus, "The draft could not be focused in Claude."},
      {TargetKind::Focused, Op::Focus, "The draft could not be focused in Focused."},
      {TargetKind::Codex, Op::ValuePattern, "The draft could not be typed into Codex: no ValuePattern."},
      {TargetKind::Antigravity, Op::SetValue, "Antigravity would not accept the draft text."},
      {TargetKind::Claude, Op::SetValue, "Claude would not accept the draft text."},
  };
  for (const Case& c : cases) {
    uia.set_tree(desktop({app_of(c.kind)}));
    uia.node("box").failures[c.fails] = element_gone();
    EXPECT_EQ(answer(insert("x", target_of(c.kind))), c.answer);
  }
  // A box without a Value pattern at all.
  uia.set_tree(desktop({antigravity({}, edit("Ask").cls("prompt-input").id("box"))}));
  EXPECT_EQ(answer(insert("x", "antigravity")), "The draft could not be typed into Antigravity: no ValuePattern.");
  // Only the Claude box that took the focus got the 200 ms wait.
  EXPECT_THAT(clock.sleeps(), ElementsAre(200ms));
}

TEST_F(InsertDraftTest, TheLogLinesOfAPlacedDraft) {
  uia.set_tree(desktop({antigravity()}));
  EXPECT_EQ(answer(insert("hi there", std::nullopt)), "ok");
  EXPECT_THAT(log.take(), ElementsAre("insert_draft start len=8", "resolve_target requested=None",
                                      "composer target=\"Antigravity\"", "antigravity matcher: searching Edit control",
                                      "antigravity matcher result: true", "insert_draft confirmed in place"));
}

class ClearDraftTest : public DraftTest {
 protected:
  std::string clear(std::optional<std::string_view> target) { return answer(clear_draft(seams(), target)); }
};

TEST_F(ClearDraftTest, ClaudeAndTheFocusedWindowByKeysInFront) {
  for (TargetKind kind : {TargetKind::Claude, TargetKind::Focused}) {
    SCOPED_TRACE(display_name(kind));
    uia.set_tree(desktop({app_of(kind)}));
    bring_last_to_front();
    const auto before = uia.key_batches().size();
    EXPECT_EQ(clear(target_of(kind)), "ok");  // the box is empty already
    const auto batches = uia.key_batches();
    ASSERT_EQ(batches.size(), before + 2);
    EXPECT_EQ(batches[before].size(), 4u);      // Ctrl+A
    EXPECT_EQ(batches[before + 1].size(), 2u);  // Backspace
    EXPECT_EQ(uia.node("box").focus_count, 1);
    EXPECT_THAT(uia.node("box").values_set, IsEmpty());
  }
}

TEST_F(ClearDraftTest, KeysGoNowhereButTheTargetInFront) {
  uia.set_tree(desktop({claude()}));
  screen.set_foreground_now(process_window(kNotepadExe));
  EXPECT_EQ(clear("claude"), "The unsent Claude message could not be cleared: Claude is no longer in front.");
  EXPECT_THAT(uia.key_batches(), IsEmpty());
}

TEST_F(ClearDraftTest, TheOthersByAnEmptyValue) {
  for (TargetKind kind : {TargetKind::Codex, TargetKind::ChatGpt, TargetKind::Antigravity}) {
    SCOPED_TRACE(display_name(kind));
    uia.set_tree(desktop({app_of(kind)}));
    uia.node("box").value = "old draft";
    EXPECT_EQ(clear(target_of(kind)), "ok");
    EXPECT_THAT(uia.node("box").values_set, ElementsAre(""));
    EXPECT_EQ(uia.node("box").value, "");
  }
  EXPECT_THAT(uia.key_batches(), IsEmpty());
}

TEST_F(ClearDraftTest, WithoutATargetTheAutomaticChoice) {
  uia.set_tree(desktop({chatgpt("ChatGPT"), antigravity()}));
  EXPECT_EQ(clear(std::nullopt), "ok");
  // Antigravity comes before ChatGPT in the automatic order.
  EXPECT_THAT(uia.actions(), ElementsAre("set_value box="));
  EXPECT_THAT(log.take(),
              ElementsAre("resolve_target requested=None", "composer target=\"Antigravity\"",
                          "antigravity matcher: searching Edit control", "antigravity matcher result: true"));
}

TEST_F(ClearDraftTest, Failures) {
  struct Case {
    TargetKind kind;
    std::function<void()> spoil;
    std::string answer;
  };
  const Case cases[] = {
      {TargetKind::Claude, [this] { uia.node("box").failures[Op::Focus] = element_gone(); },
       "The unsent Claude message could not be cleared."},
      {TargetKind::Focused, [this] { uia.limit_next_sends({2}); }, "The unsent Focused message could not be cleared."},
      // Keys to a program run as administrator would go nowhere without a word.
      {TargetKind::Claude, [this] { screen.window(last_window).elevated = true; },
       "The unsent Claude message could not be cleared."},
      {TargetKind::Focused, [this] { screen.window(last_window).elevated = true; },
       "The unsent Focused message could not be cleared."},
      {TargetKind::ChatGpt, [this] { uia.node("box").failures[Op::ValuePattern] = element_gone(); },
       "The unsent ChatGPT message could not be cleared."},
      {TargetKind::Antigravity, [this] { uia.node("box").failures[Op::SetValue] = element_gone(); },
       "The unsent Antigravity message could not be cleared."},
      {TargetKind::Codex, [this] { uia.node("switch").name = "Switch mode, current mode: ChatGPT"; },
       "ChatGPT is open, but it is showing ChatGPT rather than Codex."},
  };
  for (const Case& c : cases) {
    uia.set_tree(desktop({app_of(c.kind)}));
    bring_last_to_front();
    c.spoil();
    EXPECT_EQ(clear(target_of(c.kind)), c.answer);
  }
  uia.fail_start();
  EXPECT_EQ(clear("claude"), kStartFailure);
}

}  // namespace
}  // namespace parlowick::companion
