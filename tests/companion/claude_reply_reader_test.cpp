// The Claude reply reader on a fake desktop and a fake element tree: which window it reads, whether
// Claude is busy, which elements are replies and in which order their texts come.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "companion/claude_reply.hpp"
#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "util/platform_text.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kClaudePath = R"(C:\Program Files\WindowsApps\Claude_1.2.3_x64__abc\app\claude.exe)";
constexpr platform::ProcessId kClaudePid = 50;
constexpr platform::ProcessId kOtherPid = 60;

// A name with a number: `prefix` then the digits (built by appending: GCC 12 at -O3 warns falsely
// about operator+ with a short literal).
std::string numbered(const char* prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// A reply element at `top` holding one line of text.
FakeNode reply(std::string words, std::int32_t top, std::string cls = "font-claude-message") {
  return group()
      .cls(std::move(cls))
      .at({0, top, 500, top + 40})
      .with({text(std::move(words)).at({0, top, 500, top + 20})});
}

// A Claude window whose replies are `count` one-line replies, "r1" at the top.
FakeNode claude_window(platform::WindowHandle handle, int count, std::vector<FakeNode> more = {}) {
  std::vector<FakeNode> kids;
  for (int i = 1; i <= count; ++i) kids.push_back(reply(numbered("r", i), i * 100));
  for (FakeNode& m : more) kids.push_back(std::move(m));
  return window("Claude").hwnd(handle).with(std::move(kids));
}

std::string describe(const Result<ClaudeReplyState>& r) {
  if (!r) return r.error();
  std::string out = std::string(r->busy ? "busy" : "idle") + " " + std::to_string(r->reply_count) + " [";
  for (std::size_t i = 0; i < r->recent.size(); ++i) out += (i ? "|" : "") + r->recent[i];
  return out + "] latest=" + r->latest;
}

struct Reader : ::testing::Test {
  Reader() {
    desk.set_process_path(kClaudePid, kClaudePath);
    desk.set_process_path(kOtherPid, R"(C:\Windows\notepad.exe)");
  }
  platform::WindowHandle add_claude(std::string title, bool visible = true) {
    return desk.add({.pid = kClaudePid, .title = std::move(title), .visible = visible});
  }
  platform::WindowHandle add_other(std::string title = "notes.txt") {
    return desk.add({.pid = kOtherPid, .title = std::move(title)});
  }
  std::string read() { return describe(read_claude_reply_state(uia, desk, target)); }
  // One Claude window with this content, as the typing target.
  std::string read_window(std::vector<FakeNode> content) {
    const auto h = add_claude("Claude");
    target = h;
    uia.set_tree(desktop({window("Claude").hwnd(h).with(std::move(content))}));
    return read();
  }

  FakeDesktop desk;
  FakeAutomation uia;
  std::atomic<platform::WindowHandle> target{0};
};

TEST_F(Reader, NoUsableClaudeWindowIsNotOpenEvenWhenTheClientWouldNotStart) {
  uia.fail_start();
  EXPECT_EQ(read(), "The Claude desktop app isn't open.");
  target = add_other();
  add_claude("Claude", /*visible=*/false);
  add_claude(" \xE3\x80\x80\t");  // a blank title
  EXPECT_EQ(read(), "The Claude desktop app isn't open.");
  target = 0x7777;  // no such window
  EXPECT_EQ(read(), "The Claude desktop app isn't open.");
  EXPECT_EQ(uia.starts(), 0);
}

TEST_F(Reader, ChoosesTheTypingTargetWhenItIsAVisibleClaudeWindowElseTheFirstEnumerated) {
  // Enumeration reports the last added first.
  const auto blank = add_claude("");
  const auto second = add_claude("Claude");
  const auto first = add_claude("Claude settings");
  const auto hidden = add_claude("Claude", false);
  const auto other = add_other();
  uia.set_tree(desktop({claude_window(blank, 1), claude_window(second, 2), claude_window(first, 3),
                        claude_window(hidden, 4), window("notes").hwnd(other)}));
  struct Case {
    platform::WindowHandle target;
    std::string expected;
  };
  const Case cases[] = {
      {0, "idle 3 [r1|r2|r3] latest=r3"},       // none: the first with a title
      {other, "idle 3 [r1|r2|r3] latest=r3"},   // another app's window
      {hidden, "idle 3 [r1|r2|r3] latest=r3"},  // not visible
      {0x7777, "idle 3 [r1|r2|r3] latest=r3"},  // gone
      {blank, "idle 1 [r1] latest=r1"},         // the target's blank title does not matter
      {second, "idle 2 [r1|r2] latest=r2"},     // the target wins over the first enumerated
  };
  for (const Case& c : cases) {
    target = c.target;
    EXPECT_EQ(read(), c.expected) << c.target;
  }
  desk.close(first);
  target = 0;
  EXPECT_EQ(read(), "idle 2 [r1|r2] latest=r2");
  desk.close(second);
  EXPECT_EQ(read(), "The Claude desktop app isn't open.");  // only the blank-titled one is left
}

TEST_F(Reader, ClientAndWindowFailures) {
  const auto h = add_claude("Claude");
  uia.fail_start();
  EXPECT_EQ(read(), util::kWindowsBuild ? "Windows accessibility could not start."
                                        : "Parlowick can't reach chat apps on Linux.");
  uia.fail_start(false);
  uia.set_tree(desktop({window("Claude").hwnd(h + 1)}));  // the window closed after it was chosen
  EXPECT_EQ(read(), "The Claude window could not be read.");
  uia.set_tree(desktop({claude_window(h, 1)}));
  EXPECT_EQ(read(), "idle 1 [r1] latest=r1");
  uia.fail_client(ClientOp::ElementFromHandle);
  EXPECT_EQ(read(), "The Claude window could not be read.");
}

TEST_F(Reader, BusyWhileALiveStopButtonIsUnderTheWindow) {
  struct Case {
    const char* what;
    FakeNode content;
    bool busy;
  };
  Case cases[] = {
      {"no button", group(), false},
      {"Stop response", button("Stop response"), true},
      {"Stop", button("Stop"), true},
      {"Stopwatch", button("Stopwatch"), true},
      {"stop", button("stop"), false},
      {"STOP", button("STOP"), false},
      {"a space before", button(" Stop"), false},
      {"disabled", button("Stop response").disabled(), false},
      {"off-screen", button("Stop response").off_screen(), false},
      {"not a button", group("Stop response"), false},
      {"unreadable name", button("Stop").failing(Op::Name), false},
      {"unreadable enabled state", button("Stop").failing(Op::Enabled), false},
      {"unreadable off-screen state", button("Stop").failing(Op::Offscreen), false},
      {"an unreadable one before a live one",
       group().with({button("Stop").failing(Op::Offscreen), button("Stop generating")}), true},
      {"at depth 60", nested(58, button("Stop")), true},
      {"at depth 61", nested(59, button("Stop")), false},
      {"a failed search", button("Stop").failing(Op::ControlType), false},
  };
  for (auto& c : cases) {
    const std::string answer = read_window({std::move(c.content)});
    EXPECT_EQ(answer, std::string(c.busy ? "busy" : "idle") + " 0 [] latest=") << c.what;
  }
}

TEST_F(Reader, TheStopButtonOfAnotherWindowDoesNotCount) {
  const auto h = add_claude("Claude");
  uia.set_tree(desktop({window("Other").with({button("Stop")}), claude_window(h, 0)}));
  EXPECT_EQ(read(), "idle 0 [] latest=");
}

TEST_F(Reader, CountsEveryElementMarkedAsAReply) {
  struct Case {
    const char* what;
    std::vector<FakeNode> content;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"font-claude-response", {reply("a", 10, "x font-claude-response")}, "idle 1 [a] latest=a"});
  cases.push_back(
      {"rounded-3xl with bg-surface-3", {reply("a", 10, "bg-surface-3\trounded-3xl")}, "idle 1 [a] latest=a"});
  cases.push_back({"rounded-3xl alone", {reply("a", 10, "rounded-3xl")}, "idle 0 [] latest="});
  cases.push_back({"letter case counts", {reply("a", 10, "Font-Claude-Message")}, "idle 0 [] latest="});
  cases.push_back({"a longer token", {reply("a", 10, "font-claude-messages")}, "idle 0 [] latest="});
  cases.push_back({"every marking token, counted once",
                   {reply("a", 10, "font-claude-message font-claude-response rounded-3xl bg-surface-3")},
                   "idle 1 [a] latest=a"});
  cases.push_back({"an unreadable class name", {reply("a", 10).failing(Op::ClassName)}, "idle 0 [] latest="});
  {
    // A reply nested in a reply counts on its own; the outer one's text holds the inner one's.
    FakeNode inner = reply("inner", 60);
    FakeNode outer = reply("outer", 10).with({std::move(inner)});
    std::vector<FakeNode> content;
    content.push_back(std::move(outer));
    cases.push_back({"nested", std::move(content), "idle 2 [outer\n\ninner|inner] latest=inner"});
  }
  cases.push_back({"a reply without text still counts",
                   {reply("a", 10), group().cls("font-claude-message").at({0, 90, 10, 95})},
                   "idle 2 [a|] latest="});
  cases.push_back(
      {"a failed reply search means no replies", {reply("a", 10), group().failing(Op::Compare)}, "idle 0 [] latest="});
  for (auto& c : cases) EXPECT_EQ(read_window(std::move(c.content)), c.expected) << c.what;
}

TEST_F(Reader, KeepsTheLastSixInReadingOrder) {
  // Seven replies, out of order in the tree.
  std::vector<FakeNode> content;
  for (int top : {300, 100, 700, 200, 600, 400, 500}) content.push_back(reply(numbered("t", top), top));
  EXPECT_EQ(read_window(std::move(content)), "idle 7 [t200|t300|t400|t500|t600|t700] latest=t700");
  // Only the last six are walked: one name read each; each reply's rectangle is read once.
  EXPECT_EQ(uia.reads(Op::Name), 6);
  EXPECT_EQ(uia.reads(Op::Rectangle), 7 + 6);
}

TEST_F(Reader, EqualTopsKeepSearchOrderAndAnUnreadableRectangleComesFirst) {
  std::vector<FakeNode> content;
  content.push_back(reply("low", 900));
  content.push_back(reply("b", 100));
  content.push_back(reply("a", 100));
  content.push_back(reply("unknown", 500).failing(Op::Rectangle));
  content.push_back(reply("top", INT32_MIN));
  EXPECT_EQ(read_window(std::move(content)), "idle 5 [unknown|top|b|a|low] latest=low");
}

TEST_F(Reader, AnEmptyBottomReplyLeavesLatestEmpty) {
  std::vector<FakeNode> content;
  content.push_back(reply("said", 100));
  content.push_back(group().cls("font-claude-message").at({0, 200, 10, 210}).with({text("  ")}));
  EXPECT_EQ(read_window(std::move(content)), "idle 2 [said|] latest=");
}

TEST_F(Reader, ARecordWithRepliesAndABusyButton) {
  const auto h = add_claude("Claude");
  uia.set_tree(desktop({claude_window(h, 2, [] {
    std::vector<FakeNode> more;
    more.push_back(group().with({button("Stop response")}));
    return more;
  }())}));
  const auto state = read_claude_reply_state(uia, desk, target);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(state->busy);
  EXPECT_EQ(state->reply_count, 2u);
  EXPECT_EQ(state->latest, "r2");
  EXPECT_THAT(state->recent, ElementsAre("r1", "r2"));
  EXPECT_EQ(to_json(*state), R"({"busy":true,"replyCount":2,"latest":"r2","recent":["r1","r2"]})");
}

TEST_F(Reader, ALoneClaudeWindowWithNoRepliesAnswersAnEmptyRecord) {
  const auto h = add_claude("Claude");
  uia.set_tree(desktop({claude_window(h, 0)}));
  const auto state = read_claude_reply_state(uia, desk, target);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->reply_count, 0u);
  EXPECT_EQ(state->latest, "");
  EXPECT_THAT(state->recent, IsEmpty());
}

}  // namespace
}  // namespace parlowick::companion
