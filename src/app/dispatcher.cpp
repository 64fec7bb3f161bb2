#include "app/dispatcher.hpp"

namespace parlowick::app {

using shell::CallPtr;
using CommandPtr = std::shared_ptr<const Command>;

namespace {

// Whatever happens, the call is answered: an answer already given wins over the died answer.
void start(Runtime& runtime, const CommandPtr& command, const CallPtr& call) {
  commands::Blocking blocking;
  try {
    blocking = command->start(call);
  } catch (...) {
    command->died.give(*call);
    return;
  }
  if (!blocking) return;
  runtime.spawn_blocking(Job{
      [command, call, blocking = std::move(blocking)] {
        try {
          blocking();
        } catch (...) {
          command->died.give(*call);
        }
      },
      [command, call] { command->died.give(*call); },
  });
}

}  // namespace

Dispatcher::Dispatcher(Runtime& runtime, std::vector<Command> commands) : runtime_(runtime) {
  for (auto& c : commands) {
    std::string name = c.name;
    commands_.emplace(std::move(name), std::make_shared<const Command>(std::move(c)));
  }
}

bool Dispatcher::has(std::string_view name) const { return commands_.find(std::string(name)) != commands_.end(); }

bool Dispatcher::dispatch(const CallPtr& call) {
  const auto it = commands_.find(call->name());
  if (it == commands_.end()) return false;
  const CommandPtr& command = it->second;
  if (command->mode == RunMode::Inline) {
    start(runtime_, command, call);
    return true;
  }
  // The runtime outlives the program, so its tasks hold it rather than this dispatcher.
  Runtime* runtime = &runtime_;
  runtime_.spawn(Job{[runtime, command, call] { start(*runtime, command, call); },
                     [command, call] { command->died.give(*call); }});
  return true;
}

}  // namespace parlowick::app
