#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dev_options.hpp"
#include "app/program.hpp"
#include "app/program_commands.hpp"
#include "app/run.hpp"
#include "dictation/helper_bridge.hpp"
#include "platform/system.hpp"
#include "platform/system_seams.hpp"
#include "platform/thread.hpp"
#include "platform/workspace_files.hpp"
#include "speech/piper_runner.hpp"
#include "updater/updater.hpp"

#ifdef _WIN32
#include "platform/windows/error_log_windows.hpp"
#include "shell/win32/win32_shell.hpp"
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

// The shell of this build.
Result<std::unique_ptr<shell::Backend>> make_shell([[maybe_unused]] const app::DevOptions& dev) {
#ifdef _WIN32
  shell::Win32ShellOptions options;
  options.page = &shell::embedded_page();
#ifdef PARLOWICK_DEV_RESOURCES
  options.dev_server = platform::env("PARLOWICK_DEV_SERVER").value_or("") != "";
#endif
  options.runtime_folder = dev.webview2_folder;
  return std::unique_ptr<shell::Backend>(std::make_unique<shell::Win32Shell>(std::move(options)));
#else
  shell::GtkShellOptions options;
  options.page = &shell::embedded_page();
#ifdef PARLOWICK_DEV_RESOURCES
  // Development builds may show the page from its development server instead.
  options.dev_server = platform::env("PARLOWICK_DEV_SERVER").value_or("") != "";
#endif
  options.automation = dev.automation;
  return std::unique_ptr<shell::Backend>(std::make_unique<shell::GtkShell>(std::move(options)));
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // A window program's standard error goes nowhere by itself: keep it where a person can find it.
  if (auto data = shell::windows_app_data_dir()) platform::win::keep_error_log(*data / L"parlowick.log");
#endif
  const app::DevOptions dev = app::dev_options(app::kDevelopmentBuild, std::vector<std::string>(argv, argv + argc),
                                               [](std::string_view name) { return platform::env(name); });
  // Everything the program's threads use is made here, before the runtime, and lives until the
  // process ends.
  platform::SystemSeams seams = platform::make_system_seams();
  updater::Config update_config;
  update_config.ca_file = dev.update_ca_file;
  if (dev.update_package_program) update_config.package_program_path = *dev.update_package_program;
  updater::Updater updates(*seams.clock, updater::system_config(std::move(update_config)));
  dictation::DictationOptions dictation_options;
  dictation_options.dev_resources = dev_resources();
  dictation::DictationBridge dictation(*seams.processes, *seams.clock, std::move(dictation_options));
  speech::PiperRunner piper(*seams.processes, *seams.clock);
  typing::TypingSlots typing_slots;
  app::KeepOnTop keep_on_top(*seams.desktop);
  app::Runtime runtime;
  const app::ProgramParts parts{*seams.desktop,
                                *seams.keyboard,
                                *seams.clock,
                                *seams.foreground_events,
                                *seams.automation,
                                typing_slots,
                                keep_on_top,
                                dictation,
                                piper,
                                updates,
                                documents::DocumentsOptions{.user_folder = [] { return platform::user_folder(); },
                                                            .documents_folder =
                                                                [] { return platform::documents_folder(); }},
                                dev_resources(),
                                platform::start_detached_thread,
                                kDesktopHandleKind};
  app::Program program(runtime, app::program_commands(parts), app::program_lifecycle(parts));
  return app::run(program, [&dev] { return make_shell(dev); });
}
