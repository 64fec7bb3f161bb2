#include "app/program.hpp"

#include <cstdio>
#include <cstdlib>

namespace parlowick::app {

Program::Program(Runtime& runtime, std::vector<Command> commands, Lifecycle lifecycle)
    : dispatcher_(runtime, std::move(commands)), lifecycle_(std::move(lifecycle)) {}

shell::Hooks Program::hooks() {
  return shell::Hooks{
      [this](shell::App& app) { setup_app(app); },
      [this](const shell::CallPtr& call) { return dispatch_command(call); },
      [this](shell::Window& window, shell::WindowEvent event) {
        if (app_ != nullptr) close_update_window_on_main_destroyed(*app_, window, event);
      },
      [this](shell::App& app, shell::RunEvent event) { handle_run_event(app, event); },
  };
}

void Program::setup_app(shell::App& app) {
  app_ = &app;
  if (lifecycle_.start_foreground_watcher && !lifecycle_.start_foreground_watcher()) {
    std::fputs("parlowick: the foreground watcher thread could not be started\n", stderr);
    std::exit(101);
  }
  auto main = app.window("main");
  if (!main) return;
  (void)main->set_always_on_top(true);  // a failure leaves the page's own setting to apply later
  const auto handle = main->native_handle();
  if (handle && lifecycle_.start_topmost_keeper) lifecycle_.start_topmost_keeper(*handle);
}

bool Program::dispatch_command(const shell::CallPtr& call) { return dispatcher_.dispatch(call); }

void Program::handle_run_event(shell::App&, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  // The process ends right after the loop, without destructors: what must not outlive it ends here.
  for (const auto* step : {&lifecycle_.shutdown_keyboard, &lifecycle_.shutdown_dictation_helper,
                           &lifecycle_.shutdown_speech_engine}) {
    if (*step) (*step)();
  }
}

void close_update_window_on_main_destroyed(shell::App& app, shell::Window& window, shell::WindowEvent event) {
  if (window.label() != "main") return;
  if (event != shell::WindowEvent::Destroyed) return;
  if (auto update = app.window("update")) (void)update->request_close();
}

}  // namespace parlowick::app
