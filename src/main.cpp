#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/desktop_work.hpp"
#include "app/program.hpp"
#include "app/run.hpp"
#include "dictation/helper_bridge.hpp"
#include "documents/project_documents.hpp"
#include "platform/clock.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "platform/system_desktop.hpp"
#include "platform/thread.hpp"
#include "speech/wiring.hpp"
#include "updater/updater.hpp"

#ifdef _WIN32
#include "shell/headless.hpp"
#else
#include "shell/assets.hpp"
#include "shell/gtk/gtk_shell.hpp"
#endif

using namespace parlowick;

namespace {

// Development builds also look for the outside programs in the source tree's resources folder.
std::optional<std::filesystem::path> dev_resources() {
#ifdef PARLOWICK_DEV_RESOURCES
  return std::filesystem::path(PARLOWICK_DEV_RESOURCES);
#else
  return std::nullopt;
#endif
}

// The kind of native window handle the desktop code of this build works with.
#ifdef _WIN32
constexpr auto kDesktopHandleKind = shell::NativeHandle::Kind::Win32;
#else
constexpr auto kDesktopHandleKind = shell::NativeHandle::Kind::X11;
#endif

}  // namespace

int main() {
  // Before the runtime, so that they outlive every task that uses them.
  updater::Updater updates(platform::system_clock());
  dictation::DictationOptions dictation_options;
  dictation_options.dev_resources = dev_resources();
  dictation::DictationBridge dictation(platform::system_processes(), platform::system_clock(),
                                       std::move(dictation_options));
  speech::PiperRunner piper(platform::system_processes(), platform::system_clock());
  app::Runtime runtime;
  app::CommandWork work;
  app::Lifecycle lifecycle;
  app::wire_desktop(work, lifecycle,
                    app::DesktopServices{platform::system_desktop(), platform::system_keyboard(),
                                         platform::system_clock(), platform::system_foreground_events(),
                                         typing::process_typing_slots(),
                                         app::process_keep_on_top(platform::system_desktop()),
                                         platform::start_detached_thread, kDesktopHandleKind});

  work.update_check = [&](bool manual) { return updates.check(manual); };
  work.update_pending = [&] { return updates.pending(); };
  work.update_show_prompt = [&](shell::App& a) { return updates.show_prompt(a); };
  work.update_install = [&](shell::App& a) { return updates.install(a); };
  work.update_later = [&](shell::App& a) { updates.later(a); };
  work.update_skip = [&](shell::App& a, std::string version) { updates.skip(a, version); };

  work.list_project_documents = [] { return documents::list_project_documents(); };
  work.read_project_document = [](std::string path) { return documents::read_project_document(path); };

  speech::install_speech_commands(work, lifecycle, dictation, piper, dev_resources());

  app::Program program(runtime, work, lifecycle);
  return app::run(program, []() -> Result<std::unique_ptr<shell::Backend>> {
#ifdef _WIN32
    // The Windows web-view host needs the WebView2 SDK, which this build does not have.
    std::fputs(
        "Parlowick: this build has no window (no WebView2 host); running on the headless shell "
        "(commands are served, nothing is shown). Press Ctrl+C to quit.\n",
        stdout);
    std::fflush(stdout);
    shell::HeadlessOptions options;
    options.resource_dir = platform::executable_dir();
    return std::unique_ptr<shell::Backend>(std::make_unique<shell::HeadlessShell>(std::move(options)));
#else
    shell::GtkShellOptions options;
    options.page = &shell::embedded_page();
#ifdef PARLOWICK_DEV_RESOURCES
    // Development builds may show the page from its development server instead.
    options.dev_server = platform::env("PARLOWICK_DEV_SERVER").value_or("") != "";
#endif
    return std::unique_ptr<shell::Backend>(std::make_unique<shell::GtkShell>(std::move(options)));
#endif
  });
}
