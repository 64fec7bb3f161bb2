#include "app/dispatcher.hpp"

namespace parlowick::app {

using shell::CallPtr;
using CommandPtr = std::shared_ptr<const Command>;

namespace {

// Whatever happens, the call is answered: an answer already given wins over the died answer.
// Work handed back for the blocking pool runs at once when this already is a pool thread, so a
// pooled command takes one hop out and its answer one hop back.
void start(Runtime& runtime, Runtime::Lane& lane, const CommandPtr& command, const CallPtr& call, bool on_pool) {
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
  runtime.spawn_blocking(lane, Job{std::move(run), [command, call] { command->died.give(*call); }});
}

}  // namespace

std::size_t lane_limit(Lane lane) {
  switch (lane) {
    case Lane::Dictation:  // one helper slot: its commands keep the order the page gave them
    case Lane::Documents:  // one workspace, read in the order asked
      return 1;
    case Lane::Speech:  // the resident engine answers one request at a time anyway
      return 2;
    case Lane::Typing:  // the page types one call at a time
      return 4;
    case Lane::Accessibility:
    case Lane::General:
      return 8;
  }
  return 1;
}

Dispatcher::Dispatcher(Runtime& runtime, std::vector<Command> commands) : runtime_(runtime) {
  for (const Lane lane : {Lane::General, Lane::Typing, Lane::Dictation, Lane::Speech, Lane::Accessibility,
                          Lane::Documents}) {
    lanes_[lane] = &runtime_.make_lane(lane_limit(lane));
  }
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
  // The runtime and its lanes outlive the program, so jobs hold them rather than this dispatcher.
  Runtime* runtime = &runtime_;
  Runtime::Lane* lane = lanes_.at(command->lane);
  switch (command->mode) {
    case RunMode::Inline:
      start(runtime_, *lane, command, call, false);
      break;
    case RunMode::Task:
      runtime_.spawn(Job{[runtime, lane, command, call] { start(*runtime, *lane, command, call, false); },
                         [command, call] { command->died.give(*call); }});
      break;
    case RunMode::Pooled:
    case RunMode::Ordered:
      // Read and run on the same pool thread: no stop on a worker on the way.
      runtime_.spawn_blocking(*lane, Job{[runtime, lane, command, call] { start(*runtime, *lane, command, call, true); },
                                         [command, call] { command->died.give(*call); }});
      break;
  }
  return true;
}

}  // namespace parlowick::app
