#include <cstdio>

#include "app/keep_on_top.hpp"
#include "app/program.hpp"
#include "app/run.hpp"
#include "documents/project_documents.hpp"
#include "platform/clock.hpp"
#include "platform/system_desktop.hpp"
#include "platform/thread.hpp"
#include "shell/headless.hpp"
#include "typing/keystrokes.hpp"
#include "typing/typing_target.hpp"

using namespace parlowick;

namespace {

// The kind of native window handle the desktop code of this build works with.
#ifdef _WIN32
constexpr auto kDesktopHandleKind = shell::NativeHandle::Kind::Win32;
#else
constexpr auto kDesktopHandleKind = shell::NativeHandle::Kind::X11;
#endif

// Typing target and keep-on-top: commands and the two watcher threads.
void wire_desktop(app::CommandWork& work, app::Lifecycle& lifecycle) {
  auto& desktop = platform::system_desktop();
  auto& clock = platform::system_clock();
  auto& slots = typing::process_typing_slots();
  static typing::Typist typist(desktop, platform::system_keyboard(), clock, slots);
  auto& keeper = app::process_keep_on_top(desktop);

  work.capture_typing_target = [&desktop, &slots] { return typing::capture_typing_target(desktop, slots); };
  work.return_to_typing_target = [] { return typist.return_to_typing_target(); };
  work.type_into_typing_target = [](std::string text, bool press_enter) {
    return typist.type_into_typing_target(text, press_enter);
  };
  work.send_copy_hotkey = [] { return typist.send_copy_hotkey(); };
  work.set_keep_on_top = [&keeper](bool enabled) { keeper.set_keep_on_top(enabled); };
  work.keep_on_top_state = [&keeper] { return keeper.keep_on_top_state(); };

  lifecycle.start_foreground_watcher = [&desktop, &clock, &slots] {
    return typing::start_foreground_watcher(desktop, clock, slots);
  };
  lifecycle.start_topmost_keeper = [&keeper](shell::NativeHandle handle) {
    if (handle.kind != kDesktopHandleKind) return;
    keeper.start_topmost_keeper(
        handle.value,
        [](std::function<void()> body) { return platform::start_detached_thread("parlowick-topmost", std::move(body)); },
        platform::system_foreground_events());
  };
}

}  // namespace

int main() {
  app::Runtime runtime;
  app::CommandWork work;
  app::Lifecycle lifecycle;
  wire_desktop(work, lifecycle);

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
