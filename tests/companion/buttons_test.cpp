#include "companion/buttons.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat_app_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ct = platform::control_type;

class ButtonsTest : public ChatAppTest {
 protected:
  ElementRef the_window() { return *search_first(*client, {.control_type = ct::kWindow, .name = "App", .depth = 3}); }
  std::vector<std::string> names(const std::vector<ElementRef>& buttons) {
    std::vector<std::string> out;
    for (const ElementRef& b : buttons) out.push_back(b->name().value_or("?"));
    return out;
  }
};

TEST_F(ButtonsTest, TheNameTestByModeAndExcludedWords) {
  struct Case {
    std::string name;
    Words words;
    MatchMode mode;
    Words exclude;
    bool matches;
  };
  const Case cases[] = {
      {"Send", {"send"}, MatchMode::Exact, {}, true},
      {"SEND", {"send"}, MatchMode::Exact, {}, true},
      {"Send message", {"send"}, MatchMode::Exact, {}, false},
      {"Send ", {"send"}, MatchMode::Exact, {}, false},
      {"Send message", {"send"}, MatchMode::Prefix, {}, true},
      {"Resend", {"send"}, MatchMode::Prefix, {}, false},
      {"Resend", {"send"}, MatchMode::Contains, {}, true},
      {"Copy code", {"copy"}, MatchMode::Contains, {}, true},
      {"Copy code", {"copy"}, MatchMode::Contains, {"code"}, false},
      {"ÉNVOYER", {"énvoyer"}, MatchMode::Exact, {}, false},  // only A-Z fold
      {"Send", {"Send"}, MatchMode::Exact, {}, false},        // the words are not folded
      {"Send", {}, MatchMode::Contains, {}, false},
      {"Anything", {""}, MatchMode::Prefix, {}, true},
      {"Anything", {""}, MatchMode::Exact, {}, false},
      {"", {""}, MatchMode::Exact, {}, true},
      {"Send", {"send"}, MatchMode::Exact, {""}, false},  // an empty excluded word excludes all
      {"Submit", {"send", "submit"}, MatchMode::Contains, {}, true},
  };
  for (const Case& c : cases) {
    use(desktop({window("App").with({button(c.name)})}));
    const ElementRef b = find_buttons(call(), the_window()).at(0);
    EXPECT_EQ(button_matches(call(), c.words, c.mode, c.exclude, b), c.matches) << c.name;
    if (c.matches) {
      EXPECT_THAT(log.take(), ElementsAre("button matched name='" + c.name + "'")) << c.name;
    } else {
      EXPECT_THAT(log.take(), IsEmpty()) << c.name;
    }
  }
}

TEST_F(ButtonsTest, AButtonWhoseNameCannotBeReadMatchesNoWordAndIsNotLogged) {
  use(desktop({window("App").with({button("Send").failing(Op::Name)})}));
  const ElementRef b = find_buttons(call(), the_window()).at(0);
  EXPECT_FALSE(button_matches(call(), {"send"}, MatchMode::Contains, {}, b));
  EXPECT_TRUE(button_matches(call(), {""}, MatchMode::Exact, {}, b));  // it counts as the empty name
  EXPECT_THAT(log.take(), ElementsAre("button matched name=''"));
}

TEST_F(ButtonsTest, MatchingButtonsLogsEachMatchInWalkOrderThenOneSummary) {
  use(desktop({window("App").with({
      group().with({button("Send").id("first")}),
      button("Stop"),
      button("SEND").id("second"),
      text("Send"),
  })}));
  const auto found = matching_buttons(call(), the_window(), {"send"}, MatchMode::Exact, {});
  EXPECT_THAT(names(found), ElementsAre("Send", "SEND"));
  EXPECT_THAT(log.take(), ElementsAre("button matched name='Send'", "button matched name='SEND'",
                                      R"(matching_buttons names=["send"] match=Exact exclude=[] matched=2)"));

  const auto copies = matching_buttons(call(), the_window(), {"s", "x"}, MatchMode::Prefix, {"stop", "q\"\\"});
  EXPECT_THAT(names(copies), ElementsAre("Send", "SEND"));
  EXPECT_EQ(log.take().back(), R"(matching_buttons names=["s", "x"] match=Prefix exclude=["stop", "q\"\\"] matched=2)");
}

TEST_F(ButtonsTest, NoButtonOrAFailedSearchGivesNothingAndNoSummary) {
  const FakeNode trees[] = {
      desktop({window("App").with({text("Send")})}),
      desktop({window("App").with({button("Other")})}),
      desktop({window("App").with({button("Send").failing(Op::ControlType)})}),
  };
  for (const FakeNode& tree : trees) {
    use(tree);
    EXPECT_THAT(matching_buttons(call(), the_window(), {"send"}, MatchMode::Contains, {}), IsEmpty());
    EXPECT_THAT(log.take(), IsEmpty());
  }
  EXPECT_THAT(find_buttons(call(), the_window()), IsEmpty());
}

TEST_F(ButtonsTest, ButtonsDeeperThan39LevelsBelowTheWindowAreNeverFound) {
  use(desktop({window("App").with({nested(38, button("Deep")), nested(39, button("Too deep"))})}));
  EXPECT_THAT(names(find_buttons(call(), the_window())), ElementsAre("Deep"));
}

TEST(MatchModeNames, AreTheLogTexts) {
  EXPECT_EQ(match_mode_name(MatchMode::Exact), "Exact");
  EXPECT_EQ(match_mode_name(MatchMode::Prefix), "Prefix");
  EXPECT_EQ(match_mode_name(MatchMode::Contains), "Contains");
  EXPECT_EQ(debug_word_list({}), "[]");
}

}  // namespace
}  // namespace parlowick::companion
