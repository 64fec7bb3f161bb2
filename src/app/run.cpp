#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/system.hpp"
#include "platform/thread.hpp"

namespace parlowick::app {

int run(Program& program, const ShellFactory& make_shell) {
  std::optional<Result<std::unique_ptr<shell::Backend>>> built;
  const Status started = platform::run_on_thread_with_stack(8u << 20, [&] {
    try {
      built.emplace(make_shell());
    } catch (const std::exception& e) {
      built.emplace(fail(e.what()));
    }
  });
  if (!started.ok()) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    return 101;
  }
  if (!built || !built->ok()) {
    std::fprintf(stderr, "error while building the voice companion: %s\n",
                 built ? built->error().c_str() : "the shell could not be created");
    return 101;
  }
  const int code = built->value()->run(program.hooks());
  // The watcher and reader threads live as long as the process and use the shell, the desktop and
  // the process-wide slots until the very end. Tearing those down under them races, so the process
  // ends here, once the shell's loop and the exit event are done.
  std::fflush(nullptr);
  platform::flush_error_output();
  std::_Exit(code);
}

}  // namespace parlowick::app
