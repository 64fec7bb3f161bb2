#pragma once
// The program's spine: the hooks through which the shell calls in, and the order of start-up and
// shut-down. The subsystems plug in through their commands and the Lifecycle.

#include <functional>
#include <memory>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "shell/shell.hpp"

namespace parlowick::app {

// Start-up and shut-down steps owned by other subsystems; unset steps are skipped.
struct Lifecycle {
  // Starts the foreground watcher thread; false when the thread could not start (fatal).
  std::function<bool()> start_foreground_watcher;
  // Records the main window and starts the keep-on-top watcher once.
  std::function<void(shell::NativeHandle)> start_topmost_keeper;
  // At exit, in this order: stops typing and gives back what it changed of the keyboard; stops the
  // dictation helper; ends the speech engines.
  std::function<void()> shutdown_keyboard;
  std::function<void()> shutdown_dictation_helper;
  std::function<void()> shutdown_speech_engine;
};

class Program {
 public:
  Program(Runtime& runtime, std::vector<Command> commands, Lifecycle lifecycle);

  // The hooks to install into the shell.
  shell::Hooks hooks();

  void setup_app(shell::App& app);
  bool dispatch_command(const shell::CallPtr& call);
  void handle_run_event(shell::App& app, shell::RunEvent event);

  const Dispatcher& dispatcher() const { return dispatcher_; }

 private:
  Dispatcher dispatcher_;
  Lifecycle lifecycle_;
  shell::App* app_ = nullptr;
};

// Closes window "update" when window "main" is destroyed.
void close_update_window_on_main_destroyed(shell::App& app, shell::Window& window, shell::WindowEvent event);

}  // namespace parlowick::app
