#include <cstdio>

#include "app/desktop_work.hpp"
#include "app/program.hpp"
#include "app/run.hpp"
#include "documents/project_documents.hpp"
#include "platform/clock.hpp"
#include "platform/system_desktop.hpp"
#include "platform/thread.hpp"
#include "shell/headless.hpp"

using namespace parlowick;

namespace {

// The kind of native window handle the desktop code of this build works with.
#ifdef _WIN32
constexpr auto kDesktopHandleKind = shell::NativeHandle::Kind::Win32;
#else
constexpr auto kDesktopHandleKind = shell::NativeHandle::Kind::X11;
#endif

}  // namespace

int main() {
  app::Runtime runtime;
  app::CommandWork work;
  app::Lifecycle lifecycle;
  app::wire_desktop(work, lifecycle,
                    app::DesktopServices{platform::system_desktop(), platform::system_keyboard(),
                                         platform::system_clock(), platform::system_foreground_events(),
                                         typing::process_typing_slots(),
                                         app::process_keep_on_top(platform::system_desktop()),
                                         platform::start_detached_thread, kDesktopHandleKind});

  work.list_project_documents = [] { return documents::list_project_documents(); };
  work.read_project_document = [](std::string path) { return documents::read_project_document(path); };

  app::Program program(runtime, work, lifecycle);
  return app::run(program, []() -> Result<std::unique_ptr<shell::Backend>> {
    std::fputs("Parlowick: the bar window is not built yet; running on the headless shell "
               "(commands are served, nothing is shown). Press Ctrl+C to quit.\n",
               stdout);
    std::fflush(stdout);
    return std::unique_ptr<shell::Backend>(std::make_unique<shell::HeadlessShell>(shell::HeadlessOptions{}));
  });
}
