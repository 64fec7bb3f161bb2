#include "app/commands.hpp"

#include <memory>
#include <type_traits>

#include "app/command_args.hpp"
#include "util/json_writer.hpp"

namespace parlowick::app {
namespace {

using shell::Call;
using shell::CallPtr;
using Target = CommandWork::Target;

std::string encode(Unit) { return "null"; }
std::string encode(bool v) { return v ? "true" : "false"; }
std::string encode(const std::string& v) { return json::quote(v); }
template <class Record>
std::string encode(const Record& r) {
  return to_json(r);
}

template <class T>
void answer(Call& call, Result<T> result) {
  if (!result.ok()) {
    call.reject_text(result.error());
  } else if constexpr (std::is_same_v<T, Bytes>) {
    call.resolve_bytes(std::move(result).value());
  } else {
    call.resolve_json(encode(result.value()));
  }
}

// Moves `work` to the blocking pool and answers from there. A job that throws, or that the pool
// drops before it runs, gets `died` as its answer.
template <class T>
void run_pooled(Runtime& runtime, const CallPtr& call, std::function<Result<T>()> work,
                std::function<void(Call&)> died) {
  runtime.spawn_blocking(Job{
      [call, work = std::move(work), died] {
        std::optional<Result<T>> result;
        try {
          result.emplace(work());
        } catch (...) {
          died(*call);
          return;
        }
        answer(*call, std::move(*result));
      },
      [call, died] { died(*call); },
  });
}

auto reject_with(std::string_view text) {
  return [text](Call& call) { call.reject_text(text); };
}

// Builders for the three run modes. `read` reads the arguments and returns the work to run, or
// nothing after the arguments failed (the call is then already rejected).
struct Table {
  Runtime& runtime;
  std::vector<Command> commands;

  template <class Fn>
  void add_inline(std::string name, const Fn& fn) {
    commands.push_back({std::move(name), RunMode::Inline, fn, reject_with(kCommandFailed)});
  }
  template <class Fn>
  void add_task(std::string name, const Fn& fn) {
    commands.push_back({std::move(name), RunMode::Task, fn, reject_with(kCommandFailed)});
  }
  // `make_work(call, args)` reads the arguments and returns the blocking work, or nothing.
  template <class T, class MakeWork>
  void add_pooled(std::string name, MakeWork make_work, std::function<void(Call&)> died) {
    Runtime* rt = &runtime;
    commands.push_back({std::move(name), RunMode::PooledTask,
                        [rt, make_work = std::move(make_work), died](const CallPtr& call) {
                          Args args(*call);
                          std::optional<std::function<Result<T>()>> work = make_work(*call, args);
                          if (!args.ok()) {
                            call->reject_text(args.failure());
                            return;
                          }
                          if (work) run_pooled<T>(*rt, call, std::move(*work), died);
                        },
                        died});
  }
};

}  // namespace

std::vector<Command> build_command_table(Runtime& runtime, const CommandWork& w) {
  Table t{runtime, {}};
  using Work = std::function<Status()>;

  // Typing target.
  if (auto fn = w.capture_typing_target) {
    t.add_inline("capture_typing_target", [fn](const CallPtr& call) { answer(*call, fn()); });
  }
  if (auto fn = w.return_to_typing_target) {
    t.add_pooled<Unit>("return_to_typing_target", [fn](Call&, Args&) { return std::optional<Work>(fn); },
                       reject_with(kReturnDied));
  }
  if (auto fn = w.type_into_typing_target) {
    t.add_pooled<Unit>(
        "type_into_typing_target",
        [fn](Call&, Args& args) -> std::optional<Work> {
          auto text = args.text("text");
          auto enter = args.boolean("pressEnter");
          if (!args.ok()) return std::nullopt;
          return Work([fn, text = std::move(*text), enter = *enter] { return fn(text, enter); });
        },
        reject_with(kTypingDied));
  }
  if (auto fn = w.send_copy_hotkey) {
    t.add_pooled<Unit>("send_copy_hotkey", [fn](Call&, Args&) { return std::optional<Work>(fn); },
                       reject_with(kCopyHotkeyDied));
  }

  // Dictation helper.
  if (auto fn = w.prepare_native_dictation) {
    t.add_inline("prepare_native_dictation", [fn](const CallPtr& call) { answer(*call, fn(call->app())); });
  }
  if (auto fn = w.start_native_dictation) {
    t.add_inline("start_native_dictation", [fn](const CallPtr& call) { answer(*call, fn(call->app())); });
  }
  if (auto fn = w.stop_native_dictation) {
    t.add_inline("stop_native_dictation", [fn](const CallPtr& call) {
      fn();
      answer(*call, Status(Unit{}));
    });
  }

  // Speech.
  if (auto fn = w.synthesize_piper_speech) {
    using Synthesis = CommandWork::Synthesis;
    t.add_pooled<Bytes>(
        "synthesize_piper_speech",
        [fn](Call& call, Args& args) -> std::optional<Synthesis> {
          auto text = args.text("text");
          auto rate = args.number("rate");
          auto voice = args.optional_text("voice");
          if (!args.ok()) return std::nullopt;
          auto prepared = fn(call.app(), std::move(*text), *rate, std::move(*voice));
          if (!prepared.ok()) {
            call.reject_text(prepared.error());
            return std::nullopt;
          }
          return std::move(prepared).value();
        },
        reject_with(kSpeechDied));
  }

  // Keep on top.
  if (auto fn = w.set_keep_on_top) {
    t.add_inline("set_keep_on_top", [fn](const CallPtr& call) {
      Args args(*call);
      auto enabled = args.boolean("enabled");
      if (!args.ok()) return call->reject_text(args.failure());
      fn(*enabled);
      answer(*call, Status(Unit{}));
    });
  }
  if (auto fn = w.keep_on_top_state) {
    t.add_inline("keep_on_top_state",
                 [fn](const CallPtr& call) { answer(*call, Result<KeepOnTopState>(fn())); });
  }

  // Chat-app automation.
  const auto died = reject_with(kAccessibilityDied);
  if (auto fn = w.claude_reply_state) {
    using W = std::function<Result<ClaudeReplyState>()>;
    t.add_pooled<ClaudeReplyState>("claude_reply_state", [fn](Call&, Args&) { return std::optional<W>(fn); }, died);
  }
  // Commands that take only `target`.
  auto add_target_only = [&t, &died]<class T>(std::string name, std::function<Result<T>(Target)> fn) {
    using W = std::function<Result<T>()>;
    t.add_pooled<T>(
        std::move(name),
        [fn](Call&, Args& args) -> std::optional<W> {
          auto target = args.optional_text("target");
          if (!args.ok()) return std::nullopt;
          return W([fn, target = std::move(*target)] { return fn(target); });
        },
        died);
  };
  auto add_draft_target = [&t, &died](std::string name, std::function<Status(std::string, Target)> fn) {
    t.add_pooled<Unit>(
        std::move(name),
        [fn](Call&, Args& args) -> std::optional<Work> {
          auto draft = args.text("draft");
          auto target = args.optional_text("target");
          if (!args.ok()) return std::nullopt;
          return Work([fn, draft = std::move(*draft), target = std::move(*target)] { return fn(draft, target); });
        },
        died);
  };
  if (w.streaming_reply) add_target_only.operator()<std::string>("streaming_reply", w.streaming_reply);
  if (w.insert_conversation_draft) add_draft_target("insert_conversation_draft", w.insert_conversation_draft);
  if (w.clear_conversation_draft) add_target_only.operator()<Unit>("clear_conversation_draft", w.clear_conversation_draft);
  if (w.send_conversation_message) add_draft_target("send_conversation_message", w.send_conversation_message);
  if (w.conversation_is_foreground) {
    add_target_only.operator()<bool>("conversation_is_foreground", w.conversation_is_foreground);
  }
  if (auto fn = w.conversation_target_status) {
    using W = std::function<Result<ConversationTargetStatus>()>;
    t.add_pooled<ConversationTargetStatus>(
        "conversation_target_status",  // never rejects once its argument is read
        [fn](Call&, Args& args) -> std::optional<W> {
          auto target = args.optional_text("target");
          if (!args.ok()) return std::nullopt;
          return W([fn, target = std::move(*target)] { return Result<ConversationTargetStatus>(fn(target)); });
        },
        [](Call& call) {
          call.resolve_json(to_json(ConversationTargetStatus{false, false, "", std::string(kTargetStatusDiedLabel),
                                                             std::string(kAccessibilityDied)}));
        });
  }
  if (w.conversation_response_state) {
    add_target_only.operator()<ConversationResponseState>("conversation_response_state",
                                                           w.conversation_response_state);
  }
  if (w.copy_latest_conversation_response) {
    add_target_only.operator()<std::string>("copy_latest_conversation_response",
                                            w.copy_latest_conversation_response);
  }

  // Updater.
  if (auto fn = w.update_check) {
    t.add_task("update_check", [fn](const CallPtr& call) {
      Args args(*call);
      auto manual = args.boolean("manual");
      if (!args.ok()) return call->reject_text(args.failure());
      answer(*call, Result<UpdatePrompt>(fn(*manual)));
    });
  }
  if (auto fn = w.update_pending) {
    t.add_inline("update_pending",
                 [fn](const CallPtr& call) { answer(*call, Result<std::optional<UpdatePrompt>>(fn())); });
  }
  if (auto fn = w.update_show_prompt) {
    t.add_task("update_show_prompt", [fn](const CallPtr& call) { answer(*call, fn(call->app())); });
  }
  if (auto fn = w.update_install) {
    t.add_task("update_install", [fn](const CallPtr& call) { answer(*call, fn(call->app())); });
  }
  if (auto fn = w.update_later) {
    t.add_inline("update_later", [fn](const CallPtr& call) {
      fn(call->app());
      answer(*call, Status(Unit{}));
    });
  }
  if (auto fn = w.update_skip) {
    t.add_inline("update_skip", [fn](const CallPtr& call) {
      Args args(*call);
      auto version = args.text("version");
      if (!args.ok()) return call->reject_text(args.failure());
      fn(call->app(), std::move(*version));
      answer(*call, Status(Unit{}));
    });
  }

  // Project documents.
  if (auto fn = w.list_project_documents) {
    t.add_inline("list_project_documents", [fn](const CallPtr& call) { answer(*call, fn()); });
  }
  if (auto fn = w.read_project_document) {
    t.add_inline("read_project_document", [fn](const CallPtr& call) {
      Args args(*call);
      auto path = args.text("localRelativePath");
      if (!args.ok()) return call->reject_text(args.failure());
      answer(*call, fn(std::move(*path)));
    });
  }

  return std::move(t.commands);
}

Dispatcher::Dispatcher(Runtime& runtime, std::vector<Command> commands) : runtime_(runtime) {
  for (auto& c : commands) {
    std::string name = c.name;
    commands_.emplace(std::move(name), std::move(c));
  }
}

bool Dispatcher::has(std::string_view name) const { return commands_.find(std::string(name)) != commands_.end(); }

bool Dispatcher::dispatch(const CallPtr& call) {
  const auto it = commands_.find(call->name());
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  // Whatever happens, the call is answered: an answer already given wins over `died`.
  auto guarded = [run = command.run, died = command.died](const CallPtr& c) {
    try {
      run(c);
    } catch (...) {
      died(*c);
    }
  };
  if (command.mode == RunMode::Inline) {
    guarded(call);
    return true;
  }
  runtime_.spawn(Job{[call, guarded] { guarded(call); }, [call, died = command.died] { died(*call); }});
  return true;
}

}  // namespace parlowick::app
