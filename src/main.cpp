#include <cstdio>

#include "app/program.hpp"
#include "app/run.hpp"
#include "shell/headless.hpp"

using namespace parlowick;

int main() {
  app::Runtime runtime;
  app::CommandWork work;
  app::Lifecycle lifecycle;

  app::Program program(runtime, work, lifecycle);
  return app::run(program, []() -> Result<std::unique_ptr<shell::Backend>> {
    std::fputs("Parlowick: the bar window is not built yet; running on the headless shell "
               "(commands are served, nothing is shown). Press Ctrl+C to quit.\n",
               stdout);
    std::fflush(stdout);
    return std::unique_ptr<shell::Backend>(std::make_unique<shell::HeadlessShell>(shell::HeadlessOptions{}));
  });
}
