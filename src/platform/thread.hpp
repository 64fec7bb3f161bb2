#pragma once
// Running a function on a thread with a chosen stack size and waiting for it.

#include <cstddef>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace parlowick::platform {

// Runs `fn` on a new thread with `stack_bytes` of stack and joins it. Fails with the operating
// system's error text when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Starts `fn` on a detached thread with the default stack, named `name` where the system keeps thread
// names (empty: unnamed). False when the thread cannot be started.
bool start_detached_thread(const std::string& name, std::function<void()> fn);

}  // namespace parlowick::platform
