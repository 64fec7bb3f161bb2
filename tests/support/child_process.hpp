#pragma once
// Starting the programs tests talk to: with settings over this process's environment, in a process
// group of their own, and never outliving the test program.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace parlowick::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// This process's environment with `extra` set over it, as NAME=value entries.
std::vector<std::string> environment_with(const Environment& extra);

// Pointers to `strings`, ended by a null pointer, as execve takes them.
std::vector<char*> exec_pointers(std::vector<std::string>& strings);

// Starts `argv` (argv[0] a path) with `env` set over this process's environment, in a process group
// of its own, killed when this process ends, with standard input, output and error on `in`, `out`
// and `err` (-1: /dev/null). The child's pid, or -1 when it cannot start.
pid_t start_child(const std::vector<std::string>& argv, const Environment& env, int in, int out, int err);

}  // namespace parlowick::testing
