#pragma once
// The program assembled from its parts: every subsystem's commands in one list, and the start-up and
// shut-down steps they own. main passes the system's parts; tests pass fakes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/keep_on_top.hpp"
#include "app/program.hpp"
#include "commands/command.hpp"
#include "dictation/helper_bridge.hpp"
#include "documents/project_documents.hpp"
#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/foreground_events.hpp"
#include "platform/keyboard.hpp"
#include "shell/shell.hpp"
#include "speech/piper_runner.hpp"
#include "typing/typing_target.hpp"
#include "updater/updater.hpp"

namespace parlowick::app {

// Everything here must outlive the program's runtime.
struct ProgramParts {
  platform::Desktop& desktop;
  platform::Keyboard& keyboard;
  platform::Clock& clock;
  platform::ForegroundEvents& foreground_events;
  platform::Automation& automation;
  typing::TypingSlots& typing_slots;
  KeepOnTop& keep_on_top;
  dictation::DictationBridge& dictation;
  speech::PiperRunner& piper;
  updater::Updater& updater;
  documents::DocumentsOptions documents;
  std::optional<std::filesystem::path> dev_resources;
  // Starts a detached thread with the given name (empty: unnamed); false when it cannot.
  std::function<bool(const std::string& name, std::function<void()> body)> start_thread;
  // The kind of native window handle the desktop works with; a main window of any other kind is not
  // kept on top.
  shell::NativeHandle::Kind handle_kind;
};

// The command table, in the order of the interface: typing, dictation, speech, keep-on-top, chat-app
// automation, updater, project documents.
std::vector<Command> program_commands(const ProgramParts& parts);

// The foreground watcher and the keep-on-top watcher at setup; at exit the keyboard's, the dictation
// helper's and the speech engines' shut-down.
Lifecycle program_lifecycle(const ProgramParts& parts);

}  // namespace parlowick::app
