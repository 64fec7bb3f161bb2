#include "companion/chatgpt_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat_app_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using ::testing::ElementsAre;
namespace ct = platform::control_type;

FakeNode switch_button(const std::string& mode) { return button("Switch mode, current mode: " + mode); }

class ChatGptWindowTest : public ChatAppTest {
 protected:
  // A ChatGPT app window whose buttons are `buttons`.
  FakeNode app(std::vector<FakeNode> buttons, std::string tag = "") {
    return window("ChatGPT").id(std::move(tag)).hwnd(process_window(kChatGptExe)).with(std::move(buttons));
  }
  ElementRef first_window() { return *search_first(*client, {.control_type = ct::kWindow, .depth = 3}); }
  // "Codex window 0x101" or the sentence.
  std::string answer(std::optional<TargetKind> wanted) {
    const auto found = find_chatgpt_target(call(), wanted);
    if (!found) return found.error() + (found.app_open() ? " [open]" : "");
    return std::string(display_name(found->kind)) + " window " +
           std::to_string(found->window->native_window_handle().value_or(0));
  }
};

TEST_F(ChatGptWindowTest, TheModeIsTheOneModeItsLiveSwitchButtonsAgreeOn) {
  struct Case {
    const char* what;
    std::vector<FakeNode> buttons;
    std::optional<ChatGptMode> mode;
  };
  Case cases[] = {
      {"work", {switch_button("ChatGPT Work")}, ChatGptMode::ChatGptWork},
      {"codex beside a hidden chatgpt",
       {switch_button("Codex"), switch_button("ChatGPT").off_screen(), switch_button("ChatGPT").disabled()},
       ChatGptMode::Codex},
      {"two agreeing", {switch_button("Codex"), group().with({switch_button("Codex")})}, ChatGptMode::Codex},
      {"two disagreeing", {switch_button("Codex"), switch_button("ChatGPT")}, std::nullopt},
      {"letter case", {switch_button("codex")}, std::nullopt},
      {"trailing blank", {switch_button("Codex ")}, std::nullopt},
      {"not a button", {text("Switch mode, current mode: Codex")}, std::nullopt},
      {"unreadable name beside codex",
       {switch_button("ChatGPT").failing(Op::Name), switch_button("Codex")},
       ChatGptMode::Codex},
      {"no buttons", {}, std::nullopt},
      {"too deep", {nested(39, switch_button("Codex"))}, std::nullopt},
  };
  for (Case& c : cases) {
    use(desktop({app(std::move(c.buttons))}));
    EXPECT_EQ(detect_chatgpt_mode(call(), first_window()), c.mode) << c.what;
  }
}

TEST_F(ChatGptWindowTest, ModesFromNamesKeepOrderAndLeaveOutOtherNames) {
  EXPECT_THAT(chatgpt_modes_from_names({"Switch mode, current mode: ChatGPT Work", "Send",
                                        "Switch mode, current mode: Codex", "Switch mode, current mode: ChatGPT"}),
              ElementsAre(ChatGptMode::ChatGptWork, ChatGptMode::Codex, ChatGptMode::ChatGpt));
  EXPECT_EQ(kind_of_mode(ChatGptMode::Codex), TargetKind::Codex);
  EXPECT_EQ(kind_of_mode(ChatGptMode::ChatGpt), TargetKind::ChatGpt);
  EXPECT_EQ(kind_of_mode(ChatGptMode::ChatGptWork), TargetKind::ChatGpt);
}

TEST_F(ChatGptWindowTest, TheAppIsKnownByItsExecutableFileName) {
  struct Case {
    std::optional<std::string> path;
    bool app;
  };
  const Case cases[] = {
      {R"(C:\Apps\ChatGPT.exe)", true},
      {"D:/x/CHATGPT.EXE", true},
      {"chatgpt.exe", true},
      {R"(C:\Apps\chatgpt.exe.old)", false},
      {R"(C:\Apps\xchatgpt.exe)", false},
      {R"(C:\Apps\chatgpt.exe\)", false},
      {R"(C:\Program Files\Browser\browser.exe)", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    use(desktop({window("ChatGPT").hwnd(process_window(c.path))}));
    EXPECT_EQ(is_chatgpt_app_window(call(), first_window()), c.app) << c.path.value_or("(none)");
  }
  use(desktop({window("ChatGPT").failing(Op::NativeWindowHandle)}));
  EXPECT_FALSE(is_chatgpt_app_window(call(), first_window()));
}

TEST_F(ChatGptWindowTest, FindingTheWindowByWantedKind) {
  const auto none = std::optional<TargetKind>();
  const auto codex = std::optional<TargetKind>(TargetKind::Codex);
  const auto chatgpt = std::optional<TargetKind>(TargetKind::ChatGpt);

  use(desktop({window("Claude")}));
  for (auto w : {none, codex, chatgpt}) EXPECT_EQ(answer(w), "The ChatGPT desktop window is not open.");

  use(desktop({window("ChatGPT").hwnd(process_window(R"(C:\Browser\browser.exe)"))}));
  EXPECT_EQ(answer(none), "The ChatGPT desktop app is not open.");

  use(desktop({app({switch_button("ChatGPT Work")})}));
  EXPECT_EQ(answer(codex), "ChatGPT is open, but it is showing ChatGPT rather than Codex. [open]");
  EXPECT_EQ(answer(chatgpt), "ChatGPT window 257");

  use(desktop({app({}), app({switch_button("Codex")})}));
  EXPECT_EQ(answer(chatgpt), "ChatGPT is open, but it is showing Codex rather than ChatGPT. [open]");
  EXPECT_EQ(answer(none), "Codex window 259");

  use(desktop({app({}), app({})}));
  EXPECT_EQ(answer(codex), "ChatGPT is open, but the Codex mode and message box are not ready yet. [open]");
  EXPECT_EQ(answer(none), "ChatGPT is open, but its current Codex or ChatGPT mode could not be confirmed. [open]");
}

TEST_F(ChatGptWindowTest, TheWindowInFrontSettlesAChoiceAmongCandidatesOnly) {
  const std::string several =
      "More than one ChatGPT window is ready. Bring the one you want to the front and try again.";
  use(desktop({app({switch_button("Codex")}), app({switch_button("ChatGPT")})}));  // 0x100, 0x101
  EXPECT_EQ(answer(std::nullopt), several);                                        // nothing in front: not open
  screen.set_foreground_now(0x101);
  EXPECT_EQ(answer(std::nullopt), "ChatGPT window 257");

  // With Codex wanted, a ChatGPT-mode window in front does not choose between two Codex windows.
  use(desktop({app({switch_button("Codex")}), app({switch_button("Codex")}), app({switch_button("ChatGPT")})}));
  screen.set_foreground_now(0x104);
  EXPECT_EQ(answer(TargetKind::Codex), several);
  screen.set_foreground_now(0x103);
  EXPECT_EQ(answer(TargetKind::Codex), "Codex window 259");
}

}  // namespace
}  // namespace parlowick::companion
