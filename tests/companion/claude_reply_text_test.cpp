// A Claude reply rendered as plain text: which Text elements of its raw-view subtree give pieces,
// and how the pieces are joined and fenced.
#include <gtest/gtest.h>

#include <climits>

#include "companion/claude_reply.hpp"
#include "platform/fake/fake_automation.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;

// A Text element spanning the lines from `top` to `bottom`.
FakeNode line(std::string name, std::int32_t top, std::int32_t bottom) {
  return text(std::move(name)).at({0, top, 100, bottom});
}

// The reply element handed to the walk is found by its window handle.
constexpr platform::WindowHandle kReply = 99;

struct Walk {
  explicit Walk(FakeNode reply) : uia(desktop({std::move(reply).hwnd(kReply)})) {}
  std::vector<ReplyPiece> pieces() {
    auto client = uia.start();
    std::vector<ReplyPiece> out;
    collect_reply_text(*client, *client->element_from_handle(kReply), false, 0, out);
    return out;
  }
  std::string rendered() { return render_reply_text(pieces()); }
  FakeAutomation uia;
};

struct JoinCase {
  const char* what;
  std::vector<ReplyPiece> pieces;
  std::string expected;
};

TEST(ReplyText, JoinsPiecesByTheirGapAndFencesCode) {
  const JoinCase cases[] = {
      {"no pieces", {}, ""},
      {"gap 6 outside code", {{"a", 0, 10, false}, {"b", 16, 30, false}}, "a b"},
      {"gap 7 outside code", {{"a", 0, 10, false}, {"b", 17, 30, false}}, "a\n\nb"},
      {"gap 7 inside code", {{"a", 0, 10, true}, {"b", 17, 30, true}}, "```\na\nb\n```"},
      {"gap 6 inside code", {{"a", 0, 10, true}, {"b", 16, 30, true}}, "```\na b\n```"},
      {"same line, top above the previous bottom", {{"a", 0, 20, false}, {"b", 5, 20, false}}, "a b"},
      {"unreadable rectangles", {{"a", 0, 0, false}, {"b", 0, 0, false}, {"c", 0, 0, false}}, "a b c"},
      {"starts with code", {{"int x;", 0, 10, true}, {"after", 100, 110, false}}, "```\nint x;\n```\n\nafter"},
      {"text, code, text: fences, no separators",
       {{"first", 0, 10, false}, {"x = 1", 500, 510, true}, {"second", 11, 20, false}},
       "first\n\n```\nx = 1\n```\n\nsecond"},
      {"ends inside code", {{"see", 0, 10, false}, {"run()", 11, 20, true}}, "see\n\n```\nrun()\n```"},
      {"inner line breaks stay", {{"one\ntwo", 0, 10, false}, {"three", 11, 20, false}}, "one\ntwo three"},
      // Far-apart rectangles at the ends of the range: the true gap decides, it never wraps around.
      {"huge negative gap", {{"a", 0, INT32_MAX, false}, {"b", -10, 0, false}}, "a b"},
      {"huge positive gap", {{"a", 0, INT32_MIN, false}, {"b", INT32_MAX, 0, false}}, "a\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_reply_text(c.pieces), c.expected) << c.what;
}

struct WalkCase {
  const char* what;
  FakeNode reply;
  std::string expected;
};

TEST(ReplyText, KeepsTheTextElementsOfTheReplyInDocumentOrder) {
  WalkCase cases[] = {
      {"no Text element", group().with({button("Copy"), group("para")}), ""},
      {"only blank names", group().with({text(" \t\n"), text("\xC2\xA0\xE3\x80\x80")}), ""},
      {"names trimmed of Unicode white space", group().with({text("\xE2\x80\x83 hi \xE3\x80\x80")}), "hi"},
      {"own piece before its children's, siblings in order",
       group().with({text("a").with({text("b")}), group().with({text("c")}), text("d")}), "a b c d"},
      {"the raw view: elements outside the control view count",
       group().with({group().raw_only().with({text("hidden")}), text("shown")}), "hidden shown"},
      {"the reply element itself may be a Text", text("self").with({text("child")}), "self child"},
      {"a user message is left out with its subtree",
       group().with({text("before"), group().cls("x font-user-message").with({text("mine")}), text("after")}),
       "before after"},
      {"rounded-3xl with bg-alpha-2, in any order, is left out",
       group().with({group().cls("bg-alpha-2 p-4  rounded-3xl").with({text("mine")}), text("reply")}), "reply"},
      {"rounded-3xl alone is not left out", group().with({group().cls("rounded-3xl").with({text("kept")})}), "kept"},
      {"tokens compare exactly", group().with({group().cls("Font-User-Message").with({text("kept")})}), "kept"},
      {"a code-block header marks what lies below it as code",
       group().with({text("see"), group().cls("code-block-header").with({text("x = 1").cls("plain")})}),
       "see\n\n```\nx = 1\n```"},
      {"everything below font-mono is code",
       group().with({group().cls("font-mono").with({group().with({text("deep")})})}), "```\ndeep\n```"},
      {"font-mono-x does not mark code", group().with({group().cls("font-mono-x").with({text("plain")})}), "plain"},
      {"code-block prefixes count on the Text itself", group().with({text("c").cls("code-block-wrapper")}),
       "```\nc\n```"},
      {"an unreadable class name skips nothing and marks nothing",
       group().with({group().failing(Op::ClassName).with({text("kept")})}), "kept"},
      {"an unreadable control type gives no piece, its children still do",
       group().with({text("lost").failing(Op::ControlType).with({text("child")})}), "child"},
      {"an unreadable name gives no piece", group().with({text("lost").failing(Op::Name), text("kept")}), "kept"},
      {"a failed first child ends that walk only",
       group().with({group().failing(Op::FirstChild).with({text("lost")}), text("kept")}), "kept"},
      {"a failed next sibling ends the walk of its parent's children",
       group().with({group().with({text("a").failing(Op::NextSibling), text("lost")}), text("kept")}), "a kept"},
      {"a Text at depth 40 gives its piece", group().with({nested(39, text("deep"))}), "deep"},
      {"a Text at depth 41 does not", group().with({nested(40, text("deeper"))}), ""},
  };
  for (auto& c : cases) EXPECT_EQ(Walk(std::move(c.reply)).rendered(), c.expected) << c.what;
}

TEST(ReplyText, PiecesCarryTheirEdgesAndCodeFlag) {
  Walk walk(group().with({
      line("a", 10, 30),
      text("no rectangle").failing(Op::Rectangle),
      group().cls("font-mono").with({line("  code  ", 40, 60)}),
  }));
  EXPECT_EQ(walk.pieces(),
            (std::vector<ReplyPiece>{{"a", 10, 30, false}, {"no rectangle", 0, 0, false}, {"code", 40, 60, true}}));
}

TEST(ReplyText, NoRawWalkerMeansOnlyTheReplysOwnPiece) {
  Walk walk(text("own").with({text("child")}));
  walk.uia.fail_client(ClientOp::RawViewWalker);
  EXPECT_EQ(walk.rendered(), "own");
}

TEST(ReplyText, TheWalkStopsAtItsDepthLimitWithoutReadingFurther) {
  Walk walk(group().with({nested(39, text("deep").with({text("below"), text("below")}))}));
  EXPECT_EQ(walk.rendered(), "deep");
  // The reply, 39 groups and the Text: the two below it are never reached.
  EXPECT_EQ(walk.uia.reads(Op::ClassName), 41);
}

}  // namespace
}  // namespace parlowick::companion
