#include "companion/ui_automation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_clock.hpp"
#include "util/platform_text.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using platform::KeyEvent;
using ::testing::ElementsAre;
namespace ct = platform::control_type;

// The names of the elements a search answered, or its error in debug form.
std::string names(const AutomationResult<std::vector<ElementRef>>& found) {
  if (!found) return debug_form(found.error());
  std::string out;
  for (const ElementRef& e : *found) {
    if (!out.empty()) out += ",";
    out += e->name().value_or("?");
  }
  return out;
}

std::string first_name(const AutomationResult<ElementRef>& found) {
  return found ? (*found)->name().value_or("?") : debug_form(found.error());
}

const std::string kNotFound = R"(Error { code: 1, message: "can not find element" })";

class SearchTest : public ::testing::Test {
 protected:
  explicit SearchTest(FakeNode tree = desktop()) : uia(std::move(tree)) {}
  void use(FakeNode tree) {
    uia.set_tree(std::move(tree));
    client = uia.start();
  }
  ElementRef window_named(const std::string& name) {
    return *search_first(*client, {.control_type = ct::kWindow, .name = name, .depth = 3});
  }

  FakeAutomation uia;
  std::unique_ptr<AutomationClient> client = uia.start();
};

TEST_F(SearchTest, TheRootGivenIsNeverAMatchButTheDesktopIs) {
  use(desktop({window("Main").with({window("Main").id("inner")})}));
  const ElementRef main = window_named("Main");
  EXPECT_EQ(names(search_all(*client, {.root = main, .control_type = ct::kWindow, .name = "Main", .depth = 40})),
            "Main");
  EXPECT_EQ(uia.compares(), 2);  // the root and its one child

  use(desktop({window("Main")}));
  const ElementRef only = window_named("Main");
  EXPECT_EQ(names(search_all(*client, {.root = only, .name = "Main", .depth = 40})), kNotFound);
  // No root given: the desktop's own element is tested, and nothing is compared.
  const int compares = uia.compares();
  EXPECT_EQ(names(search_all(*client, {.name = "desktop", .depth = 1})), "Desktop");
  EXPECT_EQ(uia.compares(), compares);
}

TEST_F(SearchTest, DepthCountsControlViewLevelsFromTheRootAsOne) {
  struct Case {
    int levels_between;  // groups between the window and the wanted text
    std::uint32_t depth;
    bool found;
  };
  // A text under n groups lies n + 1 levels below the window, at depth n + 2.
  for (const Case& c :
       {Case{37, 40, true}, Case{38, 40, true}, Case{39, 40, false}, Case{0, 2, true}, Case{0, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.levels_between << " groups, depth " << c.depth);
    use(desktop({window("W").with({nested(c.levels_between, text("deep"))})}));
    auto found = search_first(*client, {.root = window_named("W"), .control_type = ct::kText, .depth = c.depth});
    EXPECT_EQ(first_name(found), c.found ? "deep" : kNotFound);
  }
  // From the desktop with depth 3: the top-level windows and their children, nothing deeper.
  use(desktop({window("W").with({text("child").with({text("grandchild")})})}));
  EXPECT_EQ(names(search_all(*client, {.control_type = ct::kText, .depth = 3})), "child");
  // An element outside the control view adds no level; its children take its place.
  use(desktop({window("W").with({group("wrapper").raw_only().with({text("inside")})})}));
  EXPECT_EQ(names(search_all(*client, {.root = window_named("W"), .depth = 2})), "inside");
}

TEST_F(SearchTest, OrderIsPreOrderAndNestedMatchesCountOnTheirOwn) {
  use(desktop({window("W").with({
      group("first").with({button("a").with({button("a-inner")}), text("t")}),
      button("b"),
  })}));
  const ElementRef w = window_named("W");
  EXPECT_EQ(names(search_all(*client, {.root = w, .control_type = ct::kButton, .depth = 40})), "a,a-inner,b");
  EXPECT_EQ(first_name(search_first(*client, {.root = w, .control_type = ct::kButton, .depth = 40})), "a");
  EXPECT_EQ(names(search_all(*client, {.root = w, .control_type = ct::kEdit, .depth = 40})), kNotFound);
  EXPECT_EQ(first_name(search_first(*client, {.root = w, .control_type = ct::kEdit, .depth = 40})), kNotFound);
}

TEST_F(SearchTest, TheControlTypeTestWantsAControlElement) {
  // A desktop element that is no control element is never a Window match, though its type is one.
  use(element(ct::kWindow, "Desktop").raw_only().with({window("W"), button("raw").raw_only(), button("real")}));
  EXPECT_EQ(names(search_all(*client, {.control_type = ct::kWindow, .depth = 3})), "W");
  // Elements outside the control view are not visited at all.
  EXPECT_EQ(names(search_all(*client, {.control_type = ct::kButton, .depth = 3})), "real");
  // A failed read of either fails the search.
  use(desktop({window("W").with({button("odd").failing(Op::IsControlElement, {-5, "gone"})})}));
  EXPECT_EQ(names(search_all(*client, {.control_type = ct::kEdit, .depth = 3})),
            R"(Error { code: -5, message: "gone" })");
  // Both properties are read for every element that reaches the test, matching or not.
  use(element(ct::kWindow, "Desktop").raw_only().with({window("W"), button("raw").raw_only(), button("real")}));
  const int types = uia.reads(Op::ControlType), controls = uia.reads(Op::IsControlElement);
  (void)search_all(*client, {.control_type = ct::kEdit, .depth = 3});
  EXPECT_EQ(uia.reads(Op::ControlType) - types, 3);
  EXPECT_EQ(uia.reads(Op::IsControlElement) - controls, 3);
}

TEST(NameTest, WholeNameWithAsciiLettersFolded) {
  struct Case {
    const char* name;
    bool matches;
  };
  for (const Case& c : {Case{"Prompt", true}, Case{"prompt", true}, Case{"PROMPT", true}, Case{"Prompt ", false},
                        Case{"Prompt app", false}, Case{"", false}}) {
    EXPECT_EQ(name_matches(c.name, "Prompt"), c.matches) << c.name;
  }
  EXPECT_TRUE(name_matches("Éclair", "Éclair"));
  EXPECT_FALSE(name_matches("éclair", "Éclair"));
  EXPECT_TRUE(name_matches("ÉCLAIR", "Éclair"));
  EXPECT_FALSE(name_matches("éCLAIR", "Éclair"));
}

TEST_F(SearchTest, FailedReadsInsideTheTestsAbortTheSearch) {
  const AutomationError gone = element_gone();
  auto tree = [&] {
    return desktop({window("W").with({
        button("ok"),
        button("nameless").failing(Op::Name),
        edit("typeless-wrong-name").failing(Op::Name),
    })});
  };
  use(tree());
  const ElementRef w = window_named("W");
  // A Button whose name cannot be read fails a search with a name test as a whole...
  EXPECT_EQ(names(search_all(*client, {.root = w, .control_type = ct::kButton, .name = "ok", .depth = 40})),
            debug_form(gone));
  // ...and is passed over by one without; an Edit's name is never read by a Button search.
  EXPECT_EQ(names(search_all(*client, {.root = w, .control_type = ct::kButton, .depth = 40})), "ok,?");
  // A control type that cannot be read, or lies outside the known ids, fails a search with a type test.
  use(desktop({window("W").with({button("a"), element(60000, "odd")})}));
  EXPECT_EQ(names(search_all(*client, {.root = window_named("W"), .control_type = ct::kButton, .depth = 40})),
            R"(Error { code: 0, message: "Unsupported value" })");
  EXPECT_EQ(names(search_all(*client, {.root = window_named("W"), .name = "a", .depth = 40})), "a");
  // A filter that reports a failure ends the search; one that says no only rejects.
  use(tree());
  const ElementFilter broken = [](const ElementRef&) -> AutomationResult<bool> { return AutomationError{7, "broken"}; };
  const ElementFilter no = [](const ElementRef&) { return false; };
  EXPECT_EQ(names(search_all(*client, {.root = window_named("W"), .filters = {no, broken}, .depth = 40})), kNotFound);
  EXPECT_EQ(names(search_all(*client, {.root = window_named("W"), .filters = {broken}, .depth = 40})),
            R"(Error { code: 7, message: "broken" })");
}

TEST_F(SearchTest, WalkFailuresEndABranchWhileSetUpFailuresFailTheSearch) {
  use(desktop({window("W").with({
      group("cut").failing(Op::FirstChild).with({button("hidden")}),
      button("before"),
      button("stop").failing(Op::NextSibling),
      button("after"),
  })}));
  EXPECT_EQ(names(search_all(*client, {.root = window_named("W"), .control_type = ct::kButton, .depth = 40})),
            "before,stop");

  use(desktop({window("W").failing(Op::Compare).with({button("b")})}));
  EXPECT_EQ(names(search_all(*client, {.control_type = ct::kButton, .depth = 3})), "b");  // nothing compared
  auto w = *search_first(*client, {.control_type = ct::kWindow, .depth = 3});
  EXPECT_EQ(names(search_all(*client, {.root = w, .control_type = ct::kButton, .depth = 3})),
            debug_form(element_gone()));

  for (ClientOp op : {ClientOp::Root, ClientOp::ControlViewWalker}) {
    FakeAutomation broken(desktop({window("W")}));
    broken.fail_client(op, {-2147467259, "Unspecified error"});
    auto c = broken.start();
    EXPECT_EQ(names(search_all(*c, {.control_type = ct::kWindow, .depth = 3})),
              R"(Error { code: -2147467259, message: "Unspecified error" })");
  }
}

TEST(RawView, HoldsEveryElementInOrder) {
  FakeAutomation uia(desktop({window("W").with({group("g").raw_only().with({text("a")}), text("b")})}));
  auto client = uia.start();
  auto walker = std::move(client->raw_view_walker()).value();
  auto root = *client->root_element();
  auto window = *walker->first_child(root);
  auto g = *walker->first_child(window);
  EXPECT_EQ(*g->name(), "g");
  EXPECT_EQ(*(*walker->first_child(g))->name(), "a");
  EXPECT_EQ(*(*walker->next_sibling(g))->name(), "b");
  auto end = walker->next_sibling(*walker->next_sibling(g));
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().code, 0);
}

TEST(Patterns, ValueAndInvokeOfTheFakeTree) {
  FakeAutomation uia;
  int reads = 0;
  uia.set_tree(desktop({
      edit("box").id("box").with_value("old"),
      edit("slow").id("slow").with_value("").on_value(
          [](FakeNode&, std::string_view) { return AutomationStatus(Unit{}); },
          [&reads](FakeNode&) -> AutomationResult<std::string> { return std::string(++reads < 3 ? "" : "shown"); }),
      button("copy").id("copy").invokable([&uia](FakeNode&) {
        uia.set_clipboard(u"copied");
        return AutomationStatus(Unit{});
      }),
      text("plain"),
  }));
  auto client = uia.start();
  auto all = *search_all(*client, {.depth = 2});
  ASSERT_EQ(all.size(), 5u);  // the desktop and its four children
  auto value = std::move(all[1]->value_pattern()).value();
  EXPECT_EQ(*value->current_value(), "old");
  ASSERT_TRUE(value->set_value("draft").ok());
  EXPECT_EQ(*value->current_value(), "draft");
  auto slow = std::move(all[2]->value_pattern()).value();
  ASSERT_TRUE(slow->set_value("draft").ok());
  EXPECT_EQ(*slow->current_value(), "");
  EXPECT_EQ(*slow->current_value(), "");
  EXPECT_EQ(*slow->current_value(), "shown");
  ASSERT_TRUE((*all[3]->invoke_pattern())->invoke().ok());
  // A pattern the element lacks: success without an object, code 0.
  EXPECT_EQ(all[4]->value_pattern().error().code, 0);
  EXPECT_EQ(all[1]->invoke_pattern().error().code, 0);
  EXPECT_EQ(uia.node("copy").invoke_count, 1);
  EXPECT_THAT(uia.actions(), ElementsAre("set_value box=draft", "set_value slow=draft", "invoke copy"));
  FakeClock clock;
  ASSERT_TRUE(open_clipboard(*client, clock).ok());
  EXPECT_EQ(*read_clipboard_text(*client), "copied");
  close_clipboard(*client);
}

TEST(LiveElement, EnabledAndOnScreenWithUnreadableStatesNotLive) {
  FakeAutomation uia(desktop({
      button("live"),
      button("disabled").disabled(),
      button("off").off_screen(),
      button("no-enabled").failing(Op::Enabled),
      button("no-offscreen").failing(Op::Offscreen),
      button("disabled-no-offscreen").disabled().failing(Op::Offscreen),
  }));
  auto client = uia.start();
  auto all = *search_all(*client, {.control_type = ct::kButton, .depth = 2});
  std::vector<std::string> live;
  for (const ElementRef& e : all) {
    if (is_live_element(e)) live.push_back(*e->name());
  }
  EXPECT_THAT(live, ElementsAre("live"));
  // The off-screen state is read only for enabled elements: live, off, no-offscreen.
  EXPECT_EQ(uia.reads(Op::Offscreen), 3);
  // As a filter it never fails a search.
  EXPECT_EQ(names(search_all(*client, {.control_type = ct::kButton, .filters = {is_live_element}, .depth = 2})),
            "live");
}

TEST(ClassTokens, SplitAtRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(class_tokens("font-claude-message  prose\tx"), (V{"font-claude-message", "prose", "x"}));
  EXPECT_EQ(class_tokens("\u00A0a\u3000\u2028b\u0085"), (V{"a", "b"}));
  EXPECT_EQ(class_tokens("a\u200Bb"), (V{"a\u200Bb"}));  // a zero-width space is no white space
  EXPECT_EQ(class_tokens(""), V{});
  EXPECT_EQ(class_tokens(" \n "), V{});
  EXPECT_TRUE(has_class_token("rounded-3xl bg-surface-3", "bg-surface-3"));
  EXPECT_FALSE(has_class_token("rounded-3xl bg-surface-3", "BG-surface-3"));
  EXPECT_FALSE(has_class_token("font-mono-x", "font-mono"));
}

TEST(WindowMiddle, AddsOneBeforeHalvingAndTruncatesTowardZero) {
  struct Case {
    Rect r;
    std::int32_t middle;
  };
  for (const Case& c :
       {Case{{0, 0, 1000, 0}, 500}, Case{{0, 0, 1001, 0}, 501}, Case{{-1001, 0, -1, 0}, -501}, Case{{10, 0, 10, 0}, 10},
        Case{{10, 0, 7, 0}, 9}, Case{{10, 0, 5, 0}, 8}, Case{{INT_MIN, 0, INT_MAX, 0}, INT_MIN}}) {
    EXPECT_EQ(window_middle(c.r), c.middle) << c.r.left << ".." << c.r.right;
  }
  EXPECT_TRUE(lies_in_left_half({499, 0, 900, 10}, 500));
  EXPECT_FALSE(lies_in_left_half({500, 0, 900, 10}, 500));
}

KeyEvent down(std::uint16_t k) { return KeyEvent::key(k, false); }
KeyEvent up(std::uint16_t k) { return KeyEvent::key(k, true); }

TEST(PressKeys, FocusesThenSendsOneBatchPerKey) {
  FakeAutomation uia(desktop({edit("box").id("box")}));
  auto client = uia.start();
  auto box = *search_first(*client, {.control_type = ct::kEdit, .depth = 2});
  ASSERT_TRUE(press_keys(*client, box, "{ctrl}a{backspace}").ok());
  ASSERT_TRUE(press_keys(*client, box, "{enter}").ok());
  EXPECT_THAT(uia.key_batches(), ElementsAre(ElementsAre(down(0x11), down(0x41), up(0x41), up(0x11)),
                                             ElementsAre(down(0x08), up(0x08)), ElementsAre(down(0x0D), up(0x0D))));
  EXPECT_THAT(uia.actions(), ElementsAre("focus box", "keys 4", "keys 2", "focus box", "keys 2"));
}

TEST(PressKeys, TheLayoutGivesTheLetterKey) {
  FakeAutomation uia(desktop({edit("box")}));
  uia.map_letter(u'a', 0x51);  // a French layout: A sits where Q is
  auto client = uia.start();
  auto box = *search_first(*client, {.control_type = ct::kEdit, .depth = 2});
  ASSERT_TRUE(press_keys(*client, box, "{ctrl}a").ok());
  EXPECT_THAT(uia.key_batches(), ElementsAre(ElementsAre(down(0x11), down(0x51), up(0x51), up(0x11))));
}

TEST(PressKeys, FailuresStopTheKeys) {
  FakeAutomation uia(desktop({edit("box").failing(Op::Focus, {-2147024891, "Access is denied."}), edit("ok")}));
  auto client = uia.start();
  auto boxes = *search_all(*client, {.control_type = ct::kEdit, .depth = 2});
  auto focus_failed = press_keys(*client, boxes[0], "{enter}");
  ASSERT_FALSE(focus_failed.ok());
  EXPECT_EQ(focus_failed.error().code, -2147024891);
  EXPECT_TRUE(uia.key_batches().empty());

  uia.limit_next_sends({3});  // the first batch goes in only in part
  auto partial = press_keys(*client, boxes[1], "{ctrl}a{backspace}");
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().code, 5);
  EXPECT_EQ(uia.key_batches().size(), 1u);

  for (const char* bad : {"{f5}", "{enter", "é", "{ctrl}"}) {
    EXPECT_FALSE(press_keys(*client, boxes[1], bad).ok()) << bad;
  }
  EXPECT_EQ(uia.key_batches().size(), 1u);
}

TEST(LetterKey, TheLayoutsKeyOrTheLettersOwnCode) {
  struct Case {
    char16_t letter;
    std::int16_t scan;
    std::uint16_t key;
  };
  for (const Case& c : {Case{u'a', 0x0041, 0x41}, Case{u'a', 0x0151, 0x51}, Case{u'a', -1, 0x41}, Case{u'z', -1, 0x5A},
                        Case{u'A', -1, 0x41}, Case{u'a', 0x00FF, 0x41}}) {
    EXPECT_EQ(platform::letter_key_from_scan(c.letter, c.scan), c.key) << static_cast<int>(c.scan);
  }
}

TEST(Clipboard, OpensWithinElevenAttempts) {
  for (int held : {0, 10, 11}) {
    SCOPED_TRACE(held);
    FakeAutomation uia;
    FakeClock clock;
    uia.hold_clipboard(held);
    auto client = uia.start();
    const auto opened = open_clipboard(*client, clock);
    EXPECT_EQ(opened.ok(), held <= 10);
    EXPECT_EQ(uia.clipboard_open_attempts(), std::min(held + 1, 11));
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(5 * std::min(held, 10)));
  }
}

TEST(Clipboard, ReadsUnicodeTextStrictly) {
  struct Case {
    std::optional<std::u16string> clipboard;
    std::optional<std::string> text;
  };
  for (const Case& c : {Case{u"  hello\r\n", "  hello\r\n"}, Case{u"\U0001F600 ok", "\U0001F600 ok"}, Case{u"", ""},
                        Case{std::nullopt, std::nullopt}, Case{std::u16string(u"end") + char16_t(0xD83D), std::nullopt},
                        Case{std::u16string(1, char16_t(0xDE00)) + u"x", std::nullopt}}) {
    FakeAutomation uia;
    FakeClock clock;
    uia.set_clipboard(c.clipboard);
    auto client = uia.start();
    ASSERT_TRUE(open_clipboard(*client, clock).ok());
    const auto read = read_clipboard_text(*client);
    close_clipboard(*client);
    EXPECT_EQ(read.ok(), c.text.has_value());
    if (read && c.text) {
      EXPECT_EQ(*read, *c.text);
    }
    EXPECT_FALSE(uia.clipboard_open());
  }
}

TEST(StartUiAutomation, AnswersTheSentenceWhenNoClientStarts) {
  FakeAutomation uia;
  EXPECT_TRUE(start_ui_automation(uia).ok());
  uia.fail_start();
  const auto failed = start_ui_automation(uia);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), util::kWindowsBuild ? "Windows accessibility could not start."
                                                : "Parlowick can't reach chat apps on Linux.");
  EXPECT_EQ(uia.starts(), 2);
}

TEST(DebugForm, QuotesTheMessage) {
  EXPECT_EQ(debug_form(platform::not_found_error()), kNotFound);
  EXPECT_EQ(debug_form({-2147220991, "say \"hi\"\\\t\n\x01 é"}),
            R"(Error { code: -2147220991, message: "say \"hi\"\\\t\n\u{1} é" })");
}

}  // namespace
}  // namespace parlowick::companion
