#include "app/dispatcher.hpp"

namespace parlowick::app {

using shell::CallPtr;
using CommandPtr = std::shared_ptr<const Command>;

namespace {

// Whatever happens, the call is answered: an answer already given wins over the died answer.
// Work handed back for the blocking pool runs at once when this already is a pool thread, so a
// pooled command takes one hop out and its answer one hop back.
void start(Runtime& runtime, const CommandPtr& command, const CallPtr& call, bool on_pool) {
  commands::Blocking blocking;
  try {
    blocking = command->start(call);
  } catch (...) {
    command->died.give(*call);
    return;
  }
  if (!blocking) return;
  auto run = [command, call, blocking = std::move(blocking)] {
    try {
      blocking();
    } catch (...) {
      command->died.give(*call);
    }
  };
  if (on_pool) return run();
  runtime.spawn_blocking(Job{std::move(run), [command, call] { command->died.give(*call); }});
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
  // The runtime outlives the program, so its jobs hold it rather than this dispatcher.
  Runtime* runtime = &runtime_;
  switch (command->mode) {
    case RunMode::Inline:
      start(runtime_, command, call, false);
      break;
    case RunMode::Task:
      runtime_.spawn(Job{[runtime, command, call] { start(*runtime, command, call, false); },
                         [command, call] { command->died.give(*call); }});
      break;
    case RunMode::Pooled:
      // Read and run on the same pool thread: no stop on a worker on the way.
      runtime_.spawn_blocking(Job{[runtime, command, call] { start(*runtime, command, call, true); },
                                  [command, call] { command->died.give(*call); }});
      break;
  }
  return true;
}

}  // namespace parlowick::app
