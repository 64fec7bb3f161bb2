#pragma once
// The program's entry into the shell: build the shell's context, run its event loop.

#include <functional>
#include <memory>

#include "app/program.hpp"
#include "shell/shell.hpp"

namespace parlowick::app {

// Builds the shell (its context: identity, windows, policy, embedded page) on a thread with an
// 8 MiB stack, then runs it with the program's hooks on this thread. Ends the process with the
// shell's exit code when the loop is over; returns only when the shell could not be built.
using ShellFactory = std::function<Result<std::unique_ptr<shell::Backend>>()>;
[[nodiscard]] int run(Program& program, const ShellFactory& make_shell);

}  // namespace parlowick::app
