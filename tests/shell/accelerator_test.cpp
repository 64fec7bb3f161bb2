#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

namespace parlowick::shell {
namespace {

struct Case {
  const char* text;
  bool ctrl, alt, shift, super;
  const char* keysym;
};

TEST(Accelerator, ReadsThePagesTexts) {
  const Case cases[] = {
      {"F23", false, false, false, false, "F23"},
      {"Super+Shift+F23", false, false, true, true, "F23"},
      {"CommandOrControl+Shift+Space", true, false, true, false, "space"},
      {"CommandOrControl+Alt+Shift+Super+K", true, true, true, true, "k"},
      {"ctrl+a", true, false, false, false, "a"},
      {"Alt+7", false, true, false, false, "7"},
      {"Num5", false, false, false, false, "KP_5"},
      {"F1", false, false, false, false, "F1"},
      {"Enter", false, false, false, false, "Return"},
      {"PageDown", false, false, false, false, "Page_Down"},
      {"Shift+;", false, false, true, false, "semicolon"},
      {"CommandOrControl+\\", true, false, false, false, "backslash"},
      {"Alt+-", false, true, false, false, "minus"},
      {"Up", false, false, false, false, "Up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->ctrl, c.ctrl);
    EXPECT_EQ(parsed->alt, c.alt);
    EXPECT_EQ(parsed->shift, c.shift);
    EXPECT_EQ(parsed->super, c.super);
    EXPECT_EQ(parsed->keysym, c.keysym);
  }
}

TEST(Accelerator, RefusesWhatNamesNoKey) {
  for (const char* text : {"", "Shift", "Shift+", "Hyper+A", "F25", "F0", "F01", "Num", "NumLock", "CapsLock",
                           "Ctrl+Shift", "A+B", "Escape"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_accelerator(text));
  }
}

TEST(Accelerator, SameKeysCompareEqualWhateverTheSpelling) {
  EXPECT_EQ(*parse_accelerator("CommandOrControl+Shift+K"), *parse_accelerator("shift+ctrl+k"));
  EXPECT_FALSE(*parse_accelerator("Ctrl+K") == *parse_accelerator("Ctrl+Shift+K"));
}

}  // namespace
}  // namespace parlowick::shell
