#pragma once
// A program on the headless shell with every command's work replaced by a recording fake.

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/keep_on_top.hpp"
#include "app/program.hpp"
#include "commands/command.hpp"
#include "companion/commands.hpp"
#include "companion/records.hpp"
#include "documents/records.hpp"
#include "shell/headless.hpp"
#include "speech/commands.hpp"
#include "typing/commands.hpp"
#include "updater/records.hpp"
#include "util/platform_text.hpp"

namespace parlowick::testing {

// Texts the commands answer, as each platform's program words them.
inline const std::string kStartFailure(
    util::PlatformText{"Windows accessibility could not start.", "Parlowick can't reach chat apps on Linux."}.here());
inline const std::string kAccessibilityDied(
    util::PlatformText{"Windows accessibility stopped unexpectedly. Please try again.",
                       "Chat-app access stopped unexpectedly. Please try again."}.here());
inline const std::string kCopyHotkeyDied(
    util::PlatformText{"Windows stopped responding.", "The system stopped responding."}.here());
inline const std::string kTypingDied(util::PlatformText{"Windows stopped responding. Nothing was typed.",
                                                        "The system stopped responding. Nothing was typed."}.here());

// A text as the JSON text of an answer.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class Recorder {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

inline std::string opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }

// Every command of the interface, each recording its name and arguments and answering something
// recognisable; names, arguments, run modes and died answers as in the program.
inline std::vector<commands::Command> recording_commands(Recorder& r) {
  using namespace commands;
  using T = const std::optional<std::string>&;
  using S = const std::string&;
  const auto died = companion::accessibility_died();
  std::vector<Command> table = {
      inline_command("capture_typing_target", {},
                     [&r]() -> Result<typing::TypingTarget> {
                       r.add("capture_typing_target");
                       return typing::TypingTarget{"Notes", false};
                     }),
      pooled("return_to_typing_target", {}, typing::kReturnDied,
             [&r]() -> Status {
               r.add("return_to_typing_target");
               return ok();
             }),
      pooled("type_into_typing_target", {arg::text("text"), arg::boolean("pressEnter")}, typing::kTypingDied,
             [&r](S text, bool enter) -> Status {
               r.add("type_into_typing_target " + text + " " + (enter ? "enter" : "no-enter"));
               return ok();
             }),
      pooled("send_copy_hotkey", {}, typing::kCopyHotkeyDied,
             [&r]() -> Status {
               r.add("send_copy_hotkey");
               return ok();
             }),
      ordered("prepare_native_dictation", {arg::app()},
                     [&r](shell::App&) -> Status {
                       r.add("prepare_native_dictation");
                       return ok();
                     }),
      ordered("start_native_dictation", {arg::app()},
                     [&r](shell::App&) -> Status {
                       r.add("start_native_dictation");
                       return fail("The offline Windows speech engine did not start.");
                     }),
      ordered("stop_native_dictation", {}, [&r] { r.add("stop_native_dictation"); }),
      pooled_after_checks("synthesize_piper_speech",
                          {arg::app(), arg::text("text"), arg::number("rate"), arg::optional_text("voice")},
                          speech::kSpeechDied,
                          [&r](shell::App&, S text, double rate, T voice) -> Result<Later<Bytes>> {
                            r.add("synthesize_piper_speech " + text + " " + std::to_string(rate) + " " + opt(voice));
                            if (text.empty()) return fail("There is no text to read.");
                            return Later<Bytes>([] { return Result<Bytes>(Bytes{'R', 'I', 'F', 'F', 0, 255}); });
                          }),
      pooled("installed_piper_voices", {arg::app()}, speech::kVoicesDied,
             [&r](shell::App&) {
               r.add("installed_piper_voices");
               return std::vector<std::string>{"en_GB-cori-high.onnx", "my voice.onnx"};
             }),
      inline_command("set_keep_on_top", {arg::boolean("enabled")},
                     [&r](bool on) { r.add(std::string("set_keep_on_top ") + (on ? "true" : "false")); }),
      inline_command("keep_on_top_state", {},
                     [&r] {
                       r.add("keep_on_top_state");
                       return app::KeepOnTopState{true, true, false, 2};
                     }),
      pooled("claude_reply_state", {}, died,
             [&r]() -> Result<companion::ClaudeReplyState> {
               r.add("claude_reply_state");
               return companion::ClaudeReplyState{false, 1, "hi", {"hi"}};
             }),
      pooled("streaming_reply", {arg::optional_text("target")}, died,
             [&r](T target) -> Result<std::string> {
               r.add("streaming_reply " + opt(target));
               return std::string("partial");
             }),
      pooled("insert_conversation_draft", {arg::text("draft"), arg::optional_text("target")}, died,
             [&r](S draft, T target) -> Status {
               r.add("insert_conversation_draft " + draft + " " + opt(target));
               return ok();
             }),
      pooled("clear_conversation_draft", {arg::optional_text("target")}, died,
             [&r](T target) -> Status {
               r.add("clear_conversation_draft " + opt(target));
               return ok();
             }),
      pooled("send_conversation_message", {arg::text("draft"), arg::optional_text("target")}, died,
             [&r](S draft, T target) -> Status {
               r.add("send_conversation_message " + draft + " " + opt(target));
               return ok();
             }),
      pooled("conversation_is_foreground", {arg::optional_text("target")}, died,
             [&r](T target) -> Result<bool> {
               r.add("conversation_is_foreground " + opt(target));
               return true;
             }),
      pooled("conversation_target_status", {arg::optional_text("target")}, companion::target_status_died(),
             [&r](T target) {
               r.add("conversation_target_status " + opt(target));
               return companion::ConversationTargetStatus{true, true, "Claude", "Claude \xe2\x80\x94 desktop app",
                                                          "Claude is open and its message box is ready."};
             }),
      pooled("conversation_response_state", {arg::optional_text("target")}, died,
             [&r](T target) -> Result<companion::ConversationResponseState> {
               r.add("conversation_response_state " + opt(target));
               return companion::ConversationResponseState{false, true, 2};
             }),
      pooled("copy_latest_conversation_response", {arg::optional_text("target")}, died,
             [&r](T target) -> Result<std::string> {
               r.add("copy_latest_conversation_response " + opt(target));
               return fail("No completed Claude response is available yet.");
             }),
      task("update_check", {arg::boolean("manual")},
           [&r](bool manual) {
             r.add(std::string("update_check ") + (manual ? "true" : "false"));
             return updater::UpdatePrompt{"uptodate", "1.2.2", "1.2.2", ""};
           }),
      inline_command("update_pending", {},
                     [&r] {
                       r.add("update_pending");
                       return std::optional<updater::UpdatePrompt>{};
                     }),
      inline_command("update_install_note", {},
                     [&r] {
                       r.add("update_install_note");
                       return std::string();
                     }),
      task("update_show_prompt", {arg::app()},
           [&r](shell::App&) -> Status {
             r.add("update_show_prompt");
             return ok();
           }),
      task("update_install", {arg::app()},
           [&r](shell::App&) -> Status {
             r.add("update_install");
             return fail("No update is waiting.");
           }),
      inline_command("update_later", {arg::app()}, [&r](shell::App&) { r.add("update_later"); }),
      inline_command("update_skip", {arg::app(), arg::text("version")},
                     [&r](shell::App&, S version) { r.add("update_skip " + version); }),
      ordered("list_project_documents", {},
                     [&r]() -> Result<std::vector<documents::ProjectDocument>> {
                       r.add("list_project_documents");
                       return std::vector<documents::ProjectDocument>{};
                     }),
      ordered("read_project_document", {arg::text("localRelativePath")},
                     [&r](S path) -> Result<std::string> {
                       r.add("read_project_document " + path);
                       return std::string("text");
                     }),
  };
  const std::map<std::string_view, Lane> families = {
      {"capture_typing_target", Lane::Typing},
      {"return_to_typing_target", Lane::Typing},
      {"type_into_typing_target", Lane::Typing},
      {"send_copy_hotkey", Lane::Typing},
      {"prepare_native_dictation", Lane::Dictation},
      {"start_native_dictation", Lane::Dictation},
      {"stop_native_dictation", Lane::Dictation},
      {"synthesize_piper_speech", Lane::Speech},
      {"installed_piper_voices", Lane::General},
      {"list_project_documents", Lane::Documents},
      {"read_project_document", Lane::Documents},
  };
  for (auto& c : table) {
    const auto family = families.find(c.name);
    if (family != families.end()) {
      c.lane = family->second;
    } else if (c.mode == RunMode::Pooled) {
      c.lane = Lane::Accessibility;  // every other blocking command drives a chat app
    }
  }
  return table;
}

// The command of that name from `table` alone.
inline std::vector<commands::Command> only(std::vector<commands::Command> table, std::string_view name) {
  std::vector<commands::Command> kept;
  for (auto& c : table) {
    if (c.name == name) kept.push_back(std::move(c));
  }
  return kept;
}

// Waits for an answer with a generous bound, so a lost answer fails instead of hanging.
inline shell::Answer await(std::future<shell::Answer> f) {
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return shell::Answer{shell::Answer::Kind::Rejected, "\"<no answer>\"", {}};
  }
  return f.get();
}

struct ProgramFixture {
  explicit ProgramFixture(std::vector<commands::Command> table, app::Lifecycle lifecycle = {},
                          shell::HeadlessOptions options = {})
      : shell(std::move(options)), program(runtime, std::move(table), std::move(lifecycle)) {
    shell.start(program.hooks());
  }
  ~ProgramFixture() {
    shell.exit(0);
    shell.join();
    runtime.shutdown();
  }
  shell::Answer call(std::string name, std::optional<nlohmann::json> args = nlohmann::json::object(),
                     std::string label = "main") {
    return await(shell.invoke(std::move(name), std::move(args), std::move(label)));
  }

  app::Runtime runtime{2};
  shell::HeadlessShell shell;
  app::Program program;
};

}  // namespace parlowick::testing
