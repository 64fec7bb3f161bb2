#pragma once
// The dispatcher: finds a call's command by name and runs it the way its run mode says.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/runtime.hpp"
#include "commands/command.hpp"
#include "shell/shell.hpp"

namespace parlowick::app {

using commands::Command;
using commands::Lane;
using commands::RunMode;

// How many calls of a lane run at once. Together far below the blocking pool's upper number, so
// every lane always finds a thread.
std::size_t lane_limit(Lane lane);

class Dispatcher {
 public:
  Dispatcher(Runtime& runtime, std::vector<Command> commands);

  // Whole, exact, case-sensitive name match. Inline commands are answered before this returns;
  // task commands move to a runtime worker, pooled and ordered ones to their lane of the blocking
  // pool, each in one hop. False (and nothing done) for an unknown name.
  bool dispatch(const shell::CallPtr& call);

  bool has(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  Runtime& runtime_;
  std::unordered_map<Lane, Runtime::Lane*> lanes_;
  std::unordered_map<std::string, std::shared_ptr<const Command>> commands_;
};

}  // namespace parlowick::app
