#pragma once
// The command interface: the table of command names, how each one runs, and the dispatcher.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/records.hpp"
#include "app/runtime.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace parlowick::app {

using Bytes = std::vector<std::uint8_t>;

// What a pooled command answers when its blocking work ends without a result.
inline constexpr std::string_view kAccessibilityDied = "Windows accessibility stopped unexpectedly. Please try again.";
inline constexpr std::string_view kCopyHotkeyDied = "Windows stopped responding.";
inline constexpr std::string_view kReturnDied = "Windows stopped responding. Please try again.";
inline constexpr std::string_view kTypingDied = "Windows stopped responding. Nothing was typed.";
inline constexpr std::string_view kSpeechDied = "The local natural voice task stopped unexpectedly.";
inline constexpr std::string_view kTargetStatusDiedLabel = "Claude, ChatGPT, or Codex";

// The work behind each command. A command whose work is not set is left out of the table, so
// calling it is answered as for an unknown name.
struct CommandWork {
  using Target = std::optional<std::string>;

  // Typing target.
  std::function<Result<TypingTarget>()> capture_typing_target;
  std::function<Status()> return_to_typing_target;
  std::function<Status(std::string text, bool press_enter)> type_into_typing_target;
  std::function<Status()> send_copy_hotkey;

  // Dictation helper.
  std::function<Status(shell::App&)> prepare_native_dictation;
  std::function<Status(shell::App&)> start_native_dictation;
  std::function<void()> stop_native_dictation;

  // Speech: the checks made before the blocking pool answer the blocking synthesis to run.
  using Synthesis = std::function<Result<Bytes>()>;
  std::function<Result<Synthesis>(shell::App&, std::string text, double rate, Target voice)> synthesize_piper_speech;

  // Keep on top.
  std::function<void(bool enabled)> set_keep_on_top;
  std::function<KeepOnTopState()> keep_on_top_state;

  // Chat-app automation.
  std::function<Result<ClaudeReplyState>()> claude_reply_state;
  std::function<Result<std::string>(Target)> streaming_reply;
  std::function<Status(std::string draft, Target)> insert_conversation_draft;
  std::function<Status(Target)> clear_conversation_draft;
  std::function<Status(std::string draft, Target)> send_conversation_message;
  std::function<Result<bool>(Target)> conversation_is_foreground;
  std::function<ConversationTargetStatus(Target)> conversation_target_status;
  std::function<Result<ConversationResponseState>(Target)> conversation_response_state;
  std::function<Result<std::string>(Target)> copy_latest_conversation_response;

  // Updater.
  std::function<UpdatePrompt(bool manual)> update_check;
  std::function<std::optional<UpdatePrompt>()> update_pending;
  std::function<Status(shell::App&)> update_show_prompt;
  std::function<Status(shell::App&)> update_install;
  std::function<void(shell::App&)> update_later;
  std::function<void(shell::App&, std::string version)> update_skip;

  // Project documents.
  std::function<Result<std::vector<ProjectDocument>>()> list_project_documents;
  std::function<Result<std::string>(std::string local_relative_path)> read_project_document;
};

enum class RunMode { Inline, Task, PooledTask };

struct Command {
  std::string name;
  RunMode mode;
  // Reads the arguments, runs the work and answers the call (on whatever thread the mode says).
  std::function<void(const shell::CallPtr&)> run;
  // The answer when the command cannot finish: its task was never run, or its work threw.
  std::function<void(shell::Call&)> died;
};

// The answer of a command that could not finish, for commands without a fixed one.
inline constexpr std::string_view kCommandFailed = "That operation could not be completed.";

// Every command whose work is set, in the order of the interface.
std::vector<Command> build_command_table(Runtime& runtime, const CommandWork& work);

class Dispatcher {
 public:
  Dispatcher(Runtime& runtime, std::vector<Command> commands);

  // Whole, exact, case-sensitive name match. Inline commands are answered before this returns;
  // task commands move to the runtime. False (and nothing done) for an unknown name.
  bool dispatch(const shell::CallPtr& call);

  bool has(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  Runtime& runtime_;
  std::unordered_map<std::string, Command> commands_;
};

}  // namespace parlowick::app
