#pragma once
// The shell's own operations ("plugin:window|set_size", ...), in one table: for each, the grant
// that allows it, what it needs, its arguments and what it does. Only the operations the page
// uses exist.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/bridge.hpp"

namespace parlowick::shell {

enum class ArgKind { Boolean, Text, Number, ListenerId };

struct ArgDescriptor {
  std::string_view key;  // empty: no argument in this place
  ArgKind kind = ArgKind::Boolean;
};

// Checked argument values, in the order of the operation's descriptors.
using ArgValue = std::variant<bool, std::string, double, std::uint64_t>;
using ArgValues = std::vector<ArgValue>;

enum class Needs { Nothing, OpenWindow, GlobalShortcuts };

// What a handler works with: the calling window and the shell; it answers through `reply`.
struct OperationCall {
  const std::string& name;
  PageWindow& window;
  ShellPrimitives& primitives;
  Listeners& listeners;
  App& app;
  const PageReplyPtr& reply;
};

struct Operation {
  std::string_view name;
  std::string_view permission;
  bool in_core_default;  // part of the shell's "core:default" set
  Needs needs;
  std::array<ArgDescriptor, 2> args;
  void (*run)(const OperationCall& call, const ArgValues& args);
};

const Operation* find_operation(std::string_view name);

// The operation's arguments, checked against its descriptors; fails with the page's rejection text.
Result<ArgValues> read_operation_args(const Operation& op, const nlohmann::json& args);

}  // namespace parlowick::shell
