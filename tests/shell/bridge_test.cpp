// The page bridge protocol, driven as a page drives it (raw messages with the window's secret),
// on the headless shell: no display needed.
#include "shell/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/bridge_script.hpp"
#include "shell/headless.hpp"
#include "util/json_writer.hpp"

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The envelopes the page receives.
std::string envelope(char tag, std::string_view body) {
  std::string out(1, tag);
  out.append(body);
  return out;
}
std::string resolved(std::string_view json) { return envelope('j', json); }
std::string rejected(std::string_view text) { return envelope('e', json::quote(text)); }

class PageBridge : public ::testing::Test {
 protected:
  explicit PageBridge(HeadlessOptions options = two_windows()) : shell_(std::move(options)) { shell_.start(hooks()); }
  ~PageBridge() override {
    shell_.exit(0);
    shell_.join();
  }

  static HeadlessOptions two_windows() {
    HeadlessOptions options;
    options.windows = {"main", "update"};
    return options;
  }

  Hooks hooks() {
    Hooks hooks;
    hooks.command = [](const CallPtr& call) {
      if (call->name() == "echo") {
        call->resolve_json(Json{{"args", *call->args()}, {"window", call->window_label()}}.dump());
        return true;
      }
      if (call->name() == "bytes") {
        call->resolve_bytes({0x00, 0x01, 0xfe, 0xff});
        return true;
      }
      if (call->name() == "fail") {
        call->reject_text("Nothing was typed.");
        return true;
      }
      return call->name() == "drop";  // taken, then let go without an answer
    };
    hooks.window_event = [this](Window& window, WindowEvent event) {
      std::lock_guard lock(mutex_);
      window_events_.emplace_back(window.label(), event);
      changed_.notify_all();
    };
    return hooks;
  }

  // What the page's bridge gets back for one call.
  std::string call(const std::string& label, const std::string& name, Json args = Json::object()) {
    return send(label, Json{{"t", shell_.page_secret(label)}, {"n", name}, {"a", std::move(args)}}.dump());
  }
  std::string send(const std::string& label, std::string message) {
    auto answer = shell_.post_message(label, std::move(message));
    if (answer.wait_for(10s) != std::future_status::ready) return "<no answer>";
    return answer.get();
  }
  // Everything posted to the loop so far has run once this returns.
  void settle() {
    shell_.run_on_loop([] {});
  }
  std::string event_to(const std::string& label, std::string_view event, std::string_view payload) {
    return event_script(shell_.page_secret(label), event, payload);
  }
  bool wait_for_window_event(const std::string& label, WindowEvent event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::find(window_events_.begin(), window_events_.end(), std::make_pair(label, event)) !=
             window_events_.end();
    });
  }

  HeadlessShell shell_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, WindowEvent>> window_events_;
};

TEST_F(PageBridge, MessagesWithoutTheWindowsSecretAreRefused) {
  const std::string secret = shell_.page_secret("main");
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_NE(shell_.page_secret("update"), secret);  // one secret per window

  const std::string invalid = rejected(kInvalidMessageText);
  struct Case {
    std::string message;
    std::string answer;
  };
  const Case cases[] = {
      {"", invalid},
      {"not json", invalid},
      {"[1,2]", invalid},
      {R"({"n":"echo","a":{}})", invalid},
      {Json{{"t", secret}, {"a", Json::object()}}.dump(), invalid},
      {Json{{"t", 7}, {"n", "echo"}}.dump(), invalid},
      {Json{{"t", secret}, {"n", 7}}.dump(), invalid},
      {R"({"t":"guessed","n":"echo","a":{}})", rejected(kTopFrameOnlyText)},
      {Json{{"t", shell_.page_secret("update")}, {"n", "echo"}}.dump(), rejected(kTopFrameOnlyText)},
      // Without arguments a call carries an empty object.
      {Json{{"t", secret}, {"n", "echo"}}.dump(), resolved(R"({"args":{},"window":"main"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(send("main", c.message), c.answer);
  }
}

TEST_F(PageBridge, DeeplyNestedMessagesAreRefusedWhole) {
  const std::string secret = shell_.page_secret("main");
  const auto nested = [](std::size_t levels, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"k":)" : "[";
    text += "1";
    text.append(levels, objects ? '}' : ']');
    return text;
  };
  const std::string head = R"({"t":")" + secret + R"(","n":"echo","a":{"x":)";
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    EXPECT_EQ(send("main", head + nested(60000, objects) + "}}"), rejected(kNestedTooDeepText));
    EXPECT_EQ(send("main", nested(60000, objects)), rejected(kNestedTooDeepText));
    EXPECT_EQ(send("main", head + nested(998, objects) + "}}"),
              resolved(R"({"args":{"x":)" + nested(998, objects) + R"(},"window":"main"})"));
  }
}

TEST_F(PageBridge, CommandsAreHandedToTheProgram) {
  EXPECT_EQ(call("main", "echo", {{"text", "héllo"}}), resolved(R"({"args":{"text":"héllo"},"window":"main"})"));
  EXPECT_EQ(call("update", "echo"), resolved(R"({"args":{},"window":"update"})"));
  EXPECT_EQ(call("main", "bytes"), "bAAH+/w==");
  EXPECT_EQ(call("main", "fail"), rejected("Nothing was typed."));
  EXPECT_EQ(call("main", "drop"), rejected(kUnansweredText));
  EXPECT_EQ(call("main", "installed_piper_voices"), rejected("Command installed_piper_voices not found"));
  EXPECT_EQ(call("main", "plugin:window|maximize"), rejected("Command plugin:window|maximize not found"));
  EXPECT_EQ(call("main", "echo", Json::array({1})),
            rejected("invalid args for command echo: the arguments must be a JSON object"));
}

TEST_F(PageBridge, OnlyTheProgramsOwnPageMayCall) {
  shell_.load_document("main", "https://example.com/");
  EXPECT_EQ(call("main", "echo"), rejected("echo not allowed: only the program's own page may call the shell"));
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "x"}}),
            rejected("plugin:event|listen not allowed: only the program's own page may call the shell"));
  shell_.load_document("main", "parlowick://localhost/index.html");
  EXPECT_EQ(call("main", "echo"), resolved(R"({"args":{},"window":"main"})"));
}

TEST_F(PageBridge, GrantsPerWindow) {
  struct Case {
    const char* label;
    const char* name;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {"update", "plugin:window|start_dragging", Json::object(),
       rejected("plugin:window|start_dragging not allowed on window \"update\" (it needs "
                "core:window:allow-start-dragging)")},
      {"update", "plugin:clipboard-manager|read_text", Json::object(),
       rejected("plugin:clipboard-manager|read_text not allowed on window \"update\" (it needs "
                "clipboard-manager:allow-read-text)")},
      {"update",
       "plugin:clipboard-manager|write_text",
       {{"text", "x"}},
       rejected("plugin:clipboard-manager|write_text not allowed on window \"update\" (it needs "
                "clipboard-manager:allow-write-text)")},
      {"update",
       "plugin:global-shortcut|register",
       {{"shortcut", "F9"}},
       rejected("plugin:global-shortcut|register not allowed on window \"update\" (it needs "
                "global-shortcut:allow-register)")},
      {"update", "plugin:window|set_size", {{"width", 380}, {"height", 140}}, resolved("null")},
      {"update", "plugin:window|scale_factor", Json::object(), resolved("1")},
      {"main", "plugin:window|start_dragging", Json::object(), resolved("null")},
      {"main", "plugin:clipboard-manager|write_text", {{"text", "x"}}, resolved("null")},
      {"main", "plugin:global-shortcut|register", {{"shortcut", "F9"}}, resolved("null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.name);
    EXPECT_EQ(call(c.label, c.name, c.args), c.answer);
  }
}

TEST_F(PageBridge, OperationArgumentsAreChecked) {
  auto expected = [](std::string_view key, std::string_view name, std::string_view what) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(name).append("`: expected ").append(what);
    return rejected(text);
  };
  struct Case {
    const char* name;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {"plugin:window|set_decorations", Json::object(),
       expected("value", "plugin:window|set_decorations", "a boolean")},
      {"plugin:window|set_decorations", Json::array(), expected("value", "plugin:window|set_decorations", "a boolean")},
      {"plugin:window|set_shadow", {{"value", 1}}, expected("value", "plugin:window|set_shadow", "a boolean")},
      {"plugin:window|set_resizable",
       {{"value", "yes"}},
       expected("value", "plugin:window|set_resizable", "a boolean")},
      {"plugin:window|set_always_on_top",
       {{"value", nullptr}},
       expected("value", "plugin:window|set_always_on_top", "a boolean")},
      {"plugin:window|set_visible_on_all_workspaces", Json::object(),
       expected("value", "plugin:window|set_visible_on_all_workspaces", "a boolean")},
      {"plugin:window|set_size",
       {{"width", "400"}, {"height", 60}},
       expected("width", "plugin:window|set_size", "a number")},
      {"plugin:window|set_size", {{"width", 400}}, expected("height", "plugin:window|set_size", "a number")},
      {"plugin:window|set_size",
       {{"width", 0}, {"height", 60}},
       rejected("invalid args for command `plugin:window|set_size`: the size must be positive")},
      {"plugin:window|set_size",
       {{"width", 400}, {"height", 100001}},
       rejected("invalid args for command `plugin:window|set_size`: the size must be positive")},
      {"plugin:event|listen", Json::object(), expected("event", "plugin:event|listen", "a string")},
      {"plugin:event|listen", {{"event", "a b"}}, rejected(kEventNameText)},
      {"plugin:event|listen", {{"event", ""}}, rejected(kEventNameText)},
      {"plugin:event|unlisten", {{"eventId", -1}}, expected("eventId", "plugin:event|unlisten", "a listener id")},
      {"plugin:event|unlisten", {{"eventId", "1"}}, expected("eventId", "plugin:event|unlisten", "a listener id")},
      {"plugin:clipboard-manager|write_text",
       {{"text", 5}},
       expected("text", "plugin:clipboard-manager|write_text", "a string")},
      {"plugin:global-shortcut|register", Json::object(),
       expected("shortcut", "plugin:global-shortcut|register", "a string")},
      {"plugin:global-shortcut|unregister",
       {{"shortcut", false}},
       expected("shortcut", "plugin:global-shortcut|unregister", "a string")},
      {"plugin:global-shortcut|is_registered", Json::object(),
       expected("shortcut", "plugin:global-shortcut|is_registered", "a string")},
      {"plugin:global-shortcut|register",
       {{"shortcut", "Hyper+X"}},
       rejected("The shortcut Hyper+X has an unknown modifier: Hyper")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    EXPECT_EQ(call("main", c.name, c.args), c.answer);
  }
  EXPECT_THAT(shell_.window_operations("main"), IsEmpty());
}

TEST_F(PageBridge, WindowOperationsActOnTheCallingWindow) {
  const std::pair<const char*, Json> calls[] = {
      {"plugin:window|unmaximize", Json::object()},
      {"plugin:window|set_decorations", {{"value", false}}},
      {"plugin:window|set_shadow", {{"value", false}}},
      {"plugin:window|set_resizable", {{"value", true}}},
      {"plugin:window|set_always_on_top", {{"value", true}}},
      {"plugin:window|set_visible_on_all_workspaces", {{"value", true}}},
      {"plugin:window|set_size", {{"width", 400}, {"height", 60.2}}},
      {"plugin:window|set_focusable", {{"value", false}}},
      {"plugin:window|start_dragging", Json::object()},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call("main", name, args), resolved("null")) << name;
  EXPECT_EQ(call("main", "plugin:window|scale_factor"), resolved("1"));
  EXPECT_THAT(
      shell_.window_operations("main"),
      ElementsAre("unmaximize", "set_decorations false", "set_shadow false", "set_resizable true",
                  "set_always_on_top true", "set_visible_on_all_workspaces true", "set_size 400x60",
                  "set_focusable false", "start_dragging"));
  EXPECT_TRUE(shell_.always_on_top("main"));
  EXPECT_THAT(shell_.window_operations("update"), IsEmpty());
}

TEST_F(PageBridge, ClipboardTextGoesThroughThePage) {
  // No text at all is told apart from an empty text.
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text"), resolved("null"));
  EXPECT_EQ(call("main", "plugin:clipboard-manager|write_text", {{"text", ""}}), resolved("null"));
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text"), resolved(R"("")"));
  EXPECT_EQ(call("main", "plugin:clipboard-manager|write_text", {{"text", "from the bar ✓"}}), resolved("null"));
  EXPECT_EQ(shell_.clipboard_text(), "from the bar ✓");
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text"), resolved(R"("from the bar ✓")"));
}

TEST_F(PageBridge, EventsReachOnlyListeningWindows) {
  const std::string main_listener = call("main", "plugin:event|listen", {{"event", "test-event"}});
  const std::string update_listener = call("update", "plugin:event|listen", {{"event", "update-refresh"}});
  ASSERT_EQ(main_listener.front(), 'j');
  EXPECT_NE(main_listener, update_listener);  // ids are unique across windows

  ASSERT_TRUE(shell_.emit_all("test-event", R"({"text":"native-speech ✓"})"));
  ASSERT_TRUE(shell_.emit_to("update", "test-event", R"("not for main")"));
  ASSERT_TRUE(shell_.emit_to("main", "update-refresh", "null"));
  ASSERT_TRUE(shell_.emit_to("update", "update-refresh", ""));
  settle();
  EXPECT_THAT(shell_.page_scripts("main"),
              ElementsAre(event_to("main", "test-event", R"({"text":"native-speech ✓"})")));
  EXPECT_THAT(shell_.page_scripts("update"), ElementsAre(event_to("update", "update-refresh", "null")));

  // After unlisten nothing more arrives; unlisten twice is fine.
  const std::string id = main_listener.substr(1);
  EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "test-event"}, {"eventId", std::stoull(id)}}),
            resolved("null"));
  EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "test-event"}, {"eventId", std::stoull(id)}}),
            resolved("null"));
  ASSERT_TRUE(shell_.emit_all("test-event", R"("late")"));
  settle();
  EXPECT_EQ(shell_.page_scripts("main").size(), 1u);

  EXPECT_EQ(shell_.emit_all("bad name", "null").error(), kEventNameText);
}

TEST_F(PageBridge, ANewDocumentStartsWithoutListeners) {
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "test-event"}}).front(), 'j');
  const std::string secret = shell_.page_secret("main");
  shell_.load_document("main", "parlowick://localhost/index.html");
  ASSERT_TRUE(shell_.emit_all("test-event", "1"));
  settle();
  EXPECT_THAT(shell_.page_scripts("main"), IsEmpty());
  EXPECT_EQ(shell_.page_secret("main"), secret);  // the window keeps its bridge
}

TEST_F(PageBridge, CloseIsAnsweredBeforeTheWindowCloses) {
  std::mutex mutex;
  std::optional<std::pair<std::string, bool>> answer;  // the envelope, and whether the window was there
  shell_.post_message("update", Json{{"t", shell_.page_secret("update")}, {"n", "plugin:window|close"}}.dump(),
                      [&](std::string envelope) {
                        std::lock_guard lock(mutex);
                        answer.emplace(std::move(envelope), shell_.window("update") != nullptr);
                      });
  ASSERT_TRUE(wait_for_window_event("update", WindowEvent::Destroyed));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, resolved("null"));
    EXPECT_TRUE(answer->second);
  }
  {
    std::lock_guard lock(mutex_);
    EXPECT_THAT(window_events_, ElementsAre(std::make_pair(std::string("update"), WindowEvent::CloseRequested),
                                            std::make_pair(std::string("update"), WindowEvent::Destroyed)));
  }
  EXPECT_FALSE(shell_.window("update"));
  EXPECT_TRUE(shell_.window("main"));
  // A page of a window that has gone is told so.
  EXPECT_EQ(send("update", "{}"), rejected(kWindowClosedText));
}

TEST_F(PageBridge, GlobalShortcutNoticesGoToTheRegisteringWindow) {
  const char* keys = "CommandOrControl+Shift+F9";
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "global-shortcut"}}).front(), 'j');
  EXPECT_EQ(call("main", "plugin:global-shortcut|register", {{"shortcut", keys}}), resolved("null"));
  EXPECT_EQ(call("main", "plugin:global-shortcut|register", {{"shortcut", "shift+ctrl+f9"}}),
            rejected("The shortcut shift+ctrl+f9 is already registered."));
  EXPECT_EQ(call("main", "plugin:global-shortcut|is_registered", {{"shortcut", "Shift+Control+F9"}}), resolved("true"));
  EXPECT_THAT(shell_.registered_shortcuts(), ElementsAre(keys));

  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Shift+F9", true));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Shift+F9", false));
  EXPECT_THAT(
      shell_.page_scripts("main"),
      ElementsAre(
          event_to("main", "global-shortcut", R"({"shortcut":"CommandOrControl+Shift+F9","state":"Pressed"})"),
          event_to("main", "global-shortcut", R"({"shortcut":"CommandOrControl+Shift+F9","state":"Released"})")));

  EXPECT_EQ(call("main", "plugin:global-shortcut|unregister", {{"shortcut", keys}}), resolved("null"));
  EXPECT_EQ(call("main", "plugin:global-shortcut|is_registered", {{"shortcut", keys}}), resolved("false"));
  EXPECT_EQ(call("main", "plugin:global-shortcut|register", {{"shortcut", "Alt+F8"}}), resolved("null"));
  EXPECT_EQ(call("main", "plugin:global-shortcut|unregister_all"), resolved("null"));
  EXPECT_THAT(shell_.registered_shortcuts(), IsEmpty());
  EXPECT_FALSE(shell_.press_shortcut("Alt+F8", true));
}

class PageBridgeWithoutShortcuts : public PageBridge {
 protected:
  PageBridgeWithoutShortcuts() : PageBridge(options()) {}
  static HeadlessOptions options() {
    HeadlessOptions o;
    o.global_shortcuts = false;
    o.scale_factor = 1.5;
    return o;
  }
};

TEST_F(PageBridgeWithoutShortcuts, ShortcutOperationsSaySo) {
  for (const char* name : {"plugin:global-shortcut|register", "plugin:global-shortcut|unregister",
                           "plugin:global-shortcut|unregister_all", "plugin:global-shortcut|is_registered"}) {
    // Checked before the arguments.
    EXPECT_EQ(call("main", name), rejected(kNoShortcutsText)) << name;
  }
  EXPECT_EQ(call("main", "plugin:window|scale_factor"), resolved("1.5"));
}

// The real backends answer the page on their loop thread: an envelope given there goes out at
// once, one given on another thread is posted to the loop once; a reply answered twice and then
// dropped still sends one envelope.
TEST(SendOnLoop, AnEnvelopeGoesOutOnceAtOnceOnTheLoopOrThroughOnePost) {
  for (const bool from_loop : {true, false}) {
    SCOPED_TRACE(from_loop ? "answered on the loop" : "answered on a worker");
    const auto loop = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<std::pair<std::string, std::thread::id>> sent;
    auto send = send_on_loop({[loop] { return std::this_thread::get_id() == loop; },
                              [&](std::function<void()> fn) {
                                std::lock_guard lock(mutex);
                                posted.push_back(std::move(fn));
                              }},
                             [&](std::string envelope) {
                               std::lock_guard lock(mutex);
                               sent.emplace_back(std::move(envelope), std::this_thread::get_id());
                             });
    auto reply = std::make_shared<PageReply>(envelope_responder(send));
    auto answer = [reply] {
      reply->resolve_json("true");
      reply->reject_text("late");
    };
    if (from_loop) {
      answer();
    } else {
      std::thread(answer).join();
    }
    reply.reset();
    std::vector<std::function<void()>> to_run;
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(posted.size(), from_loop ? 0u : 1u);
      EXPECT_EQ(sent.size(), from_loop ? 1u : 0u);
      to_run.swap(posted);
    }
    for (auto& fn : to_run) fn();  // the loop runs what was posted
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "jtrue");
    EXPECT_EQ(sent[0].second, loop);
  }
}

}  // namespace
}  // namespace parlowick::shell
