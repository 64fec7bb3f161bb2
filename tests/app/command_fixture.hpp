#pragma once
// A program on the headless shell with every command's work replaced by a recording fake.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "shell/headless.hpp"

namespace parlowick::testing {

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

// Every slot set; each records its name and arguments and answers something recognisable.
inline app::CommandWork recording_work(Recorder& r) {
  app::CommandWork w;
  using T = app::CommandWork::Target;
  w.capture_typing_target = [&r]() -> Result<app::TypingTarget> {
    r.add("capture_typing_target");
    return app::TypingTarget{"Notes", false};
  };
  w.return_to_typing_target = [&r]() -> Status {
    r.add("return_to_typing_target");
    return ok();
  };
  w.type_into_typing_target = [&r](std::string text, bool enter) -> Status {
    r.add("type_into_typing_target " + text + " " + (enter ? "enter" : "no-enter"));
    return ok();
  };
  w.send_copy_hotkey = [&r]() -> Status {
    r.add("send_copy_hotkey");
    return ok();
  };
  w.prepare_native_dictation = [&r](shell::App&) -> Status {
    r.add("prepare_native_dictation");
    return ok();
  };
  w.start_native_dictation = [&r](shell::App&) -> Status {
    r.add("start_native_dictation");
    return fail("The offline Windows speech engine did not start.");
  };
  w.stop_native_dictation = [&r] { r.add("stop_native_dictation"); };
  w.synthesize_piper_speech = [&r](shell::App&, std::string text, double rate,
                                   T voice) -> Result<app::CommandWork::Synthesis> {
    r.add("synthesize_piper_speech " + text + " " + std::to_string(rate) + " " + opt(voice));
    if (text.empty()) return fail("There is no text to read.");
    return app::CommandWork::Synthesis([] { return Result<app::Bytes>(app::Bytes{'R', 'I', 'F', 'F', 0, 255}); });
  };
  w.set_keep_on_top = [&r](bool on) { r.add(std::string("set_keep_on_top ") + (on ? "true" : "false")); };
  w.keep_on_top_state = [&r] {
    r.add("keep_on_top_state");
    return app::KeepOnTopState{true, true, false, 2};
  };
  w.claude_reply_state = [&r]() -> Result<app::ClaudeReplyState> {
    r.add("claude_reply_state");
    return app::ClaudeReplyState{false, 1, "hi", {"hi"}};
  };
  w.streaming_reply = [&r](T target) -> Result<std::string> {
    r.add("streaming_reply " + opt(target));
    return std::string("partial");
  };
  w.insert_conversation_draft = [&r](std::string draft, T target) -> Status {
    r.add("insert_conversation_draft " + draft + " " + opt(target));
    return ok();
  };
  w.clear_conversation_draft = [&r](T target) -> Status {
    r.add("clear_conversation_draft " + opt(target));
    return ok();
  };
  w.send_conversation_message = [&r](std::string draft, T target) -> Status {
    r.add("send_conversation_message " + draft + " " + opt(target));
    return ok();
  };
  w.conversation_is_foreground = [&r](T target) -> Result<bool> {
    r.add("conversation_is_foreground " + opt(target));
    return true;
  };
  w.conversation_target_status = [&r](T target) {
    r.add("conversation_target_status " + opt(target));
    return app::ConversationTargetStatus{true, true, "Claude", "Claude \xe2\x80\x94 desktop app",
                                         "Claude is open and its message box is ready."};
  };
  w.conversation_response_state = [&r](T target) -> Result<app::ConversationResponseState> {
    r.add("conversation_response_state " + opt(target));
    return app::ConversationResponseState{false, true, 2};
  };
  w.copy_latest_conversation_response = [&r](T target) -> Result<std::string> {
    r.add("copy_latest_conversation_response " + opt(target));
    return fail("No completed Claude response is available yet.");
  };
  w.update_check = [&r](bool manual) {
    r.add(std::string("update_check ") + (manual ? "true" : "false"));
    return app::UpdatePrompt{"uptodate", "1.2.2", "1.2.2", ""};
  };
  w.update_pending = [&r] {
    r.add("update_pending");
    return std::optional<app::UpdatePrompt>{};
  };
  w.update_show_prompt = [&r](shell::App&) -> Status {
    r.add("update_show_prompt");
    return ok();
  };
  w.update_install = [&r](shell::App&) -> Status {
    r.add("update_install");
    return fail("No update is waiting.");
  };
  w.update_later = [&r](shell::App&) { r.add("update_later"); };
  w.update_skip = [&r](shell::App&, std::string version) { r.add("update_skip " + version); };
  w.list_project_documents = [&r]() -> Result<std::vector<app::ProjectDocument>> {
    r.add("list_project_documents");
    return std::vector<app::ProjectDocument>{};
  };
  w.read_project_document = [&r](std::string path) -> Result<std::string> {
    r.add("read_project_document " + path);
    return std::string("text");
  };
  return w;
}

// Waits for an answer with a generous bound, so a lost answer fails instead of hanging.
inline shell::Answer await(std::future<shell::Answer> f) {
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return shell::Answer{shell::Answer::Kind::Rejected, "\"<no answer>\"", {}};
  }
  return f.get();
}

struct ProgramFixture {
  explicit ProgramFixture(const app::CommandWork& work, app::Lifecycle lifecycle = {},
                          shell::HeadlessOptions options = {})
      : shell(std::move(options)), program(runtime, work, std::move(lifecycle)) {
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
