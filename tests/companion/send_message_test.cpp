#include "companion/send_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "companion/chatgpt_window.hpp"
#include "draft_fixture.hpp"

namespace parlowick::companion {
namespace {

using namespace platform::fake;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ct = platform::control_type;

std::string answer(const Status& s) { return s.ok() ? "ok" : s.error(); }

class SendMessageTest : public DraftTest {
 protected:
  std::string send(std::string_view draft, std::optional<std::string_view> target) {
    return answer(send_message(seams(), draft, target));
  }
  // The lines of this file's own steps.
  std::vector<std::string> own_lines() {
    std::vector<std::string> out;
    for (auto& line : log.take()) {
      if (line.starts_with("send_message") || line.starts_with("antigravity send") ||
          line.starts_with("focused send") || line.starts_with("insert_draft"))
        out.push_back(line);
    }
    return out;
  }
  // Runs `step` inside the call, right after the draft was set.
  void after_set(std::function<void(FakeNode&)> step) {
    uia.node("box").on_set_value = [step](FakeNode& n, std::string_view v) -> AutomationStatus {
      n.value = std::string(v);
      step(n);
      return Unit{};
    };
  }
};

TEST(LiveElements, KeptInOrderAndTheFirst) {
  FakeAutomation uia(desktop({window("w").with({
      button("a").id("a").disabled(),
      button("b").id("b"),
      button("c").off_screen(),
      button("d").failing(Op::Enabled),
      button("e").failing(Op::Offscreen),
      button("f"),
  })}));
  auto client = uia.start();
  auto all = *search_all(*client, {.control_type = ct::kButton});
  auto names = [](const std::vector<ElementRef>& v) {
    std::string out;
    for (const auto& e : v) out += e->name().value_or("?");
    return out;
  };
  EXPECT_EQ(names(keep_live_elements(all)), "bf");
  EXPECT_EQ((*first_live_element(all))->name().value_or("?"), "b");
  EXPECT_FALSE(first_live_element({all[0], all[2], all[3]}).has_value());
  EXPECT_TRUE(keep_live_elements({}).empty());
}

TEST_F(SendMessageTest, ABlankDraftTouchesNothing) {
  uia.set_tree(desktop({claude()}));
  const int starts = uia.starts();
  for (const char* draft : {"", "  ", "\t\r\n", "\xC2\xA0\xE3\x80\x80 "}) {
    EXPECT_EQ(send(draft, "claude"), "Say or type something first.");
    EXPECT_THAT(log.take(), ElementsAre("send_message start"));
  }
  EXPECT_EQ(uia.starts(), starts);
  EXPECT_THAT(uia.actions(), IsEmpty());
}

TEST_F(SendMessageTest, ChatGptWithoutATargetIsSentByItsOneSendButton) {
  uia.set_tree(desktop({chatgpt("ChatGPT", {button("Send").id("send").invokable()})}));
  EXPECT_EQ(send("  Hello there \r\n", std::nullopt), "ok");
  EXPECT_THAT(uia.actions(), ElementsAre("set_value box=Hello there", "invoke send"));
  EXPECT_THAT(log.lines(), ElementsAre("send_message start", "resolve_target requested=None",
                                       "composer target=\"ChatGPT\"", "insert_draft confirmed in place",
                                       "composer target=\"ChatGPT\"", "button matched name='Send'",
                                       "matching_buttons names=[\"send\"] match=Exact exclude=[] matched=1"));
  EXPECT_EQ(clock.elapsed(), 0ms);
}

TEST_F(SendMessageTest, ACrLfDraftPassesTheDraftTestAgainstLf) {
  uia.set_tree(desktop({codex({button("send").id("send").invokable()})}));
  uia.node("box").on_read_value = [](FakeNode& n) -> AutomationResult<std::string> {
    std::string v = *n.value;
    for (auto at = v.find("\r\n"); at != std::string::npos; at = v.find("\r\n")) v.erase(at, 1);
    return v + "\n";
  };
  EXPECT_EQ(send("one\r\ntwo", "codex"), "ok");
  EXPECT_EQ(uia.node("send").invoke_count, 1);
}

TEST_F(SendMessageTest, TheSendButtonIsPolledUntilItIsLive) {
  uia.set_tree(desktop({chatgpt("ChatGPT", {button("Send").id("send").invokable().disabled()})}));
  clock.after_sleep = [this] {
    if (clock.elapsed() >= 1000ms) uia.node("send").enabled = true;
  };
  EXPECT_EQ(send("hi", "chatgpt"), "ok");
  EXPECT_EQ(uia.node("send").invoke_count, 1);
  EXPECT_EQ(clock.elapsed(), 1000ms);
  EXPECT_EQ(clock.sleeps().size(), 20u);
}

TEST_F(SendMessageTest, NoLiveSendButtonWithinTwoSeconds) {
  struct Case {
    const char* what;
    TargetKind kind;
    std::vector<FakeNode> buttons;
  };
  std::vector<Case> cases;
  cases.push_back({"no button", TargetKind::ChatGpt, {}});
  cases.push_back({"disabled", TargetKind::ChatGpt, {}});
  cases[1].buttons.push_back(button("Send").disabled().invokable());
  cases.push_back({"send message is not send", TargetKind::Codex, {}});
  cases[2].buttons.push_back(button("Send message").invokable());
  cases.push_back({"off screen", TargetKind::Codex, {}});
  cases[3].buttons.push_back(button("SEND").off_screen().invokable());
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    uia.set_tree(desktop({app_of(c.kind, std::move(c.buttons))}));
    const auto start = clock.elapsed();
    const auto sleeps = clock.sleeps().size();
    EXPECT_EQ(send("hi", target_of(c.kind)),
              std::string(display_name(c.kind)) + "'s Send button did not become ready. Nothing was sent.");
    EXPECT_EQ(clock.elapsed() - start, 2000ms);
    EXPECT_EQ(clock.sleeps().size() - sleeps, 40u);
    EXPECT_EQ(uia.node("box").value, "hi");  // the draft stays
    EXPECT_THAT(uia.key_batches(), IsEmpty());
  }
}

TEST_F(SendMessageTest, TwoLiveSendButtonsAreAnErrorAtOnce) {
  uia.set_tree(desktop({codex({button("Send").invokable(), group().with({button("sEnD").invokable()})})}));
  EXPECT_EQ(send("hi", "codex"), "Codex exposed more than one live Send button. Nothing was sent.");
  EXPECT_EQ(clock.elapsed(), 0ms);
  EXPECT_THAT(uia.actions(), ElementsAre("set_value box=hi"));

  uia.set_tree(desktop({codex({button("Send").id("send").invokable(), button("send").disabled().invokable(),
                               button("SEND").off_screen().invokable()})}));
  EXPECT_EQ(send("hi", "codex"), "ok");
  EXPECT_EQ(uia.node("send").invoke_count, 1);
}

TEST_F(SendMessageTest, ChatGptChecksBeforeSending) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string answer;
  };
  const Case cases[] = {
      {"mode changed after placing",
       [this] { after_set([this](FakeNode&) { uia.node("switch").name = "Switch mode, current mode: ChatGPT"; }); },
       "ChatGPT is open, but it is showing ChatGPT rather than Codex."},
      {"box gone after placing", [this] { after_set([](FakeNode& n) { n.enabled = false; }); },
       "Codex is open, but its message box is not ready yet."},
      {"user typed after placing",
       [this] {
         auto reads = std::make_shared<int>(0);
         uia.node("box").on_read_value = [reads](FakeNode& n) -> AutomationResult<std::string> {
           return ++*reads == 1 ? *n.value : *n.value + " and more";
         };
       },
       "Codex's draft changed before Send. Nothing was sent."},
      {"letter case changed",
       [this] {
         auto reads = std::make_shared<int>(0);
         uia.node("box").on_read_value = [reads](FakeNode& n) -> AutomationResult<std::string> {
           return ++*reads == 1 ? *n.value : std::string("HI");
         };
       },
       "Codex's draft changed before Send. Nothing was sent."},
      {"value unreadable at the check",
       [this] {
         auto reads = std::make_shared<int>(0);
         uia.node("box").on_read_value = [reads](FakeNode& n) -> AutomationResult<std::string> {
           if (++*reads == 1) return *n.value;
           return element_gone();
         };
       },
       "Codex could not verify the final draft. Nothing was sent."},
      {"value pattern gone at the check",
       [this] { after_set([](FakeNode& n) { n.failures[Op::ValuePattern] = element_gone(); }); },
       "Codex could not verify the final draft. Nothing was sent."},
      {"no invoke pattern", [this] { uia.node("send").invoke_pattern = false; },
       "Codex's Send button could not be clicked."},
      {"invoke fails", [this] { uia.node("send").failures[Op::Invoke] = element_gone(); },
       "Codex's Send button could not be clicked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uia.set_tree(desktop({codex({button("Send").id("send").invokable()})}));
    c.arrange();
    EXPECT_EQ(send("hi", std::nullopt), c.answer);
    EXPECT_EQ(uia.node("send").invoke_count, 0);
    EXPECT_THAT(uia.key_batches(), IsEmpty());
  }
}

TEST_F(SendMessageTest, AnotherChatGptWindowBroughtToTheFront) {
  FakeNode first = chatgpt("ChatGPT", {button("Send").id("send1").invokable()});
  const auto first_window = last_window;
  FakeNode second = chatgpt("ChatGPT", {button("Send").id("send2").invokable()});
  const auto second_window = last_window;
  second.children.front().tag = "box2";
  uia.set_tree(desktop({std::move(first), std::move(second)}));
  screen.set_foreground_now(first_window);
  after_set([this, second_window](FakeNode&) { screen.set_foreground_now(second_window); });
  EXPECT_EQ(send("hi", "chatgpt"), "ChatGPT changed windows before the message could be sent. Nothing was sent.");
  EXPECT_EQ(uia.node("send1").invoke_count + uia.node("send2").invoke_count, 0);
  EXPECT_EQ(uia.node("box").value, "hi");
}

TEST_F(SendMessageTest, ClaudeIsAlwaysSentByEnterInFront) {
  uia.set_tree(desktop({claude({button("Send").id("send").invokable()})}));
  bring_last_to_front();
  EXPECT_EQ(send("hi", "claude"), "ok");
  EXPECT_THAT(uia.actions(), ElementsAre("focus box", "set_value box=hi", "focus box", "focus box", "keys 2"));
  EXPECT_THAT(clock.sleeps(), ElementsAre(200ms, 120ms));
  EXPECT_EQ(uia.node("send").invoke_count, 0);
  EXPECT_THAT(own_lines(), ElementsAre("send_message start", "insert_draft confirmed in place"));
}

TEST_F(SendMessageTest, EnterGoesNowhereButTheTargetInFront) {
  for (TargetKind kind : {TargetKind::Claude, TargetKind::Antigravity, TargetKind::Focused}) {
    SCOPED_TRACE(display_name(kind));
    uia.set_tree(desktop({app_of(kind)}));
    screen.set_foreground_now(process_window(kNotepadExe));
    const std::string app(display_name(kind));
    const std::string expected = kind == TargetKind::Focused ? "The focused window could not be found."
                                                             : "The draft is in " + app + ", but " + app +
                                                                   " is no longer in front. Nothing was sent.";
    EXPECT_EQ(send("hi", target_of(kind)), expected);
  }
  // The focused window that lost the front between the placing and Enter.
  uia.set_tree(desktop({focused()}));
  after_set([this](FakeNode&) { screen.set_foreground_now(process_window(kNotepadExe)); });
  EXPECT_EQ(send("hi", "focused"), "The draft is in Focused, but Focused is no longer in front. Nothing was sent.");
  EXPECT_THAT(uia.key_batches(), IsEmpty());
}

TEST_F(SendMessageTest, AntigravityByTheFirstLiveSendButtonElseEnter) {
  uia.set_tree(
      desktop({antigravity({button("Resend").disabled().invokable(), button("Send now").id("first").invokable(),
                            button("Resend").id("second").invokable()})}));
  EXPECT_EQ(send("hi", "antigravity"), "ok");
  EXPECT_EQ(uia.node("first").invoke_count, 1);
  EXPECT_EQ(uia.node("second").invoke_count, 0);
  EXPECT_THAT(own_lines(), ElementsAre("send_message start", "insert_draft confirmed in place",
                                       "antigravity send: clicking live Send button 'Send now'"));

  uia.set_tree(desktop({antigravity({button("Stop").invokable(), button("Send").disabled().invokable()})}));
  bring_last_to_front();
  EXPECT_EQ(send("hi", "antigravity"), "ok");
  EXPECT_THAT(own_lines(), ElementsAre("send_message start", "insert_draft confirmed in place",
                                       "antigravity send: Send button not found, falling back to Enter"));
  EXPECT_EQ(uia.key_batches().size(), 1u);
  EXPECT_THAT(clock.sleeps(), ElementsAre(120ms));
}

TEST_F(SendMessageTest, TheFocusedWindowBySendOrSubmitElseEnter) {
  uia.set_tree(desktop({focused({button("Submit feedback").id("submit").invokable(), button("Send").invokable()})}));
  EXPECT_EQ(send("hi", "focused"), "ok");
  EXPECT_EQ(uia.node("submit").invoke_count, 1);
  EXPECT_THAT(own_lines(), ElementsAre("send_message start", "insert_draft confirmed in place",
                                       "focused send: clicking live Send button 'Submit feedback'"));
  EXPECT_THAT(uia.key_batches(), IsEmpty());

  uia.set_tree(desktop({focused()}));
  EXPECT_EQ(send("hi", "focused"), "ok");
  EXPECT_THAT(own_lines(), ElementsAre("send_message start", "insert_draft confirmed in place"));
  EXPECT_EQ(uia.key_batches().size(), 1u);
  EXPECT_THAT(clock.sleeps(), ElementsAre(200ms, 120ms, 200ms, 120ms));
}

TEST_F(SendMessageTest, WhichButtonNamesCountOutsideChatGpt) {
  struct Case {
    TargetKind kind;
    const char* name;
    bool clicked;
  };
  const Case cases[] = {
      {TargetKind::Antigravity, "Send message", true},
      {TargetKind::Antigravity, "Resend", true},
      {TargetKind::Antigravity, "Submit feedback", false},
      {TargetKind::Focused, "Send message", true},
      {TargetKind::Focused, "Resend", true},
      {TargetKind::Focused, "Submit feedback", true},
      {TargetKind::Focused, "Sen d", false},
      {TargetKind::Claude, "Send", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(display_name(c.kind)) + " " + c.name);
    uia.set_tree(desktop({app_of(c.kind, {button(c.name).id("button").invokable()})}));
    bring_last_to_front();
    const auto batches = uia.key_batches().size();
    EXPECT_EQ(send("hi", target_of(c.kind)), "ok");
    EXPECT_EQ(uia.node("button").invoke_count, c.clicked ? 1 : 0);
    EXPECT_EQ(uia.key_batches().size() - batches, c.clicked ? 0u : 1u);
  }
}

TEST_F(SendMessageTest, ClickAndKeyFailuresByKind) {
  struct Case {
    const char* what;
    TargetKind kind;
    std::vector<FakeNode> buttons;
    std::function<void()> spoil;
    std::string answer;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, TargetKind kind, std::function<void()> spoil, std::string a,
                 bool with_button = false) {
    Case c{what, kind, {}, std::move(spoil), std::move(a)};
    if (with_button) c.buttons.push_back(button("Send").id("send").invokable());
    cases.push_back(std::move(c));
  };
  add(
      "antigravity invoke fails", TargetKind::Antigravity,
      [this] { uia.node("send").failures[Op::Invoke] = element_gone(); }, "The Send button could not be clicked.",
      true);
  add(
      "focused without invoke pattern", TargetKind::Focused, [this] { uia.node("send").invoke_pattern = false; },
      "The Send button could not be clicked.", true);
  add(
      "claude focus fails after placing", TargetKind::Claude,
      [this] { after_set([](FakeNode& n) { n.failures[Op::Focus] = element_gone(); }); },
      "The draft is in Claude, but Windows could not focus the input.");
  add(
      "focused focus fails after placing", TargetKind::Focused,
      [this] { after_set([](FakeNode& n) { n.failures[Op::Focus] = element_gone(); }); },
      "The draft is in Focused, but Windows could not focus the input.");
  add(
      "antigravity focus fails before enter", TargetKind::Antigravity,
      [this] { uia.node("box").failures[Op::Focus] = element_gone(); },
      "The draft is in Antigravity, but Windows could not focus the input.");
  add(
      "claude keys fail", TargetKind::Claude, [this] { uia.limit_next_sends({1}); },
      "The draft is in Claude, but Windows could not press Send.");
  add(
      "antigravity keys fail", TargetKind::Antigravity, [this] { uia.limit_next_sends({0}); },
      "The draft is in Antigravity, but Windows could not press Send.");
  add(
      "focused keys fail", TargetKind::Focused, [this] { uia.limit_next_sends({0}); },
      "The draft is in Focused, but Windows could not press Send.");
  // Windows would drop the keys to a program run as administrator without a word.
  for (TargetKind kind : {TargetKind::Claude, TargetKind::Antigravity, TargetKind::Focused}) {
    add(
        "run as administrator", kind, [this] { screen.window(last_window).elevated = true; },
        "The draft is in " + std::string(display_name(kind)) + ", but Windows could not press Send.");
  }
  add(
      "antigravity box gone before the button", TargetKind::Antigravity,
      [this] { after_set([](FakeNode& n) { n.class_name = "other"; }); },
      "Antigravity is open, but its message box is not ready yet.", true);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    uia.set_tree(desktop({app_of(c.kind, std::move(c.buttons))}));
    bring_last_to_front();
    c.spoil();
    const auto batches = uia.key_batches().size();
    EXPECT_EQ(send("hi", target_of(c.kind)), c.answer);
    if (std::string_view(c.what) == "run as administrator") {
      EXPECT_EQ(uia.key_batches().size(), batches);
    }
  }
}

TEST_F(SendMessageTest, EarlierFailuresAreTheAnswer) {
  uia.fail_start();
  EXPECT_EQ(send("hi", "claude"), kStartFailure);
  uia.fail_start(false);
  EXPECT_EQ(send("hi", std::nullopt), "Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open.");
  uia.set_tree(desktop({codex({button("Send").id("send").invokable()})}));
  uia.node("box").failures[Op::SetValue] = element_gone();
  EXPECT_EQ(send("hi", "codex"), "Codex would not accept the draft text.");
  EXPECT_EQ(uia.node("send").invoke_count, 0);
}

}  // namespace
}  // namespace parlowick::companion
