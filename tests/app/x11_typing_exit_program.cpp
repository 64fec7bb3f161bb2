// The program as main assembles it (the system's keyboard, desktop and processes, the speech engine
// runner, the real shell and app::run, which ends the process without destructors), for the tests of
// what it leaves behind when it ends:
//   x11_typing_exit_program MODE TARGET_WINDOW ENGINE_FOLDER TEXT
// Once the test page has loaded it starts the resident speech engine of ENGINE_FOLDER (its "piper")
// and prints "engine <process id>", then brings TARGET_WINDOW to the front and types TEXT into it
// through the keyboard.
//   close: after the typing, closes the last window as the bar's close button does;
//   exit:  after the typing, exits as the program's exit does;
//   wait:  after the typing, waits to be ended from outside;
//   during: prints "typing" as the typing starts; the test ends it from outside while it types.
// "typed" is printed when the typing is done. A failure of its own ends it with 2 or more.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/program.hpp"
#include "app/program_commands.hpp"
#include "app/run.hpp"
#include "platform/system_seams.hpp"
#include "platform/thread.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "typing/keystrokes.hpp"

namespace parlowick::shell {
const AssetTable& e2e_page();
}

using namespace parlowick;
using namespace std::chrono_literals;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  if (mode != "close" && mode != "exit" && mode != "wait" && mode != "during") return 2;
  const auto target = static_cast<platform::WindowHandle>(std::stoul(argv[2]));
  const std::filesystem::path engine_folder = argv[3];
  const std::string text = argv[4];
  const auto data = std::filesystem::temp_directory_path() / ("parlowick-typing-exit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);

  platform::SystemSeams seams = platform::make_system_seams();
  updater::Updater updates(*seams.clock, updater::system_config({}));
  dictation::DictationBridge dictation(*seams.processes, *seams.clock, {});
  speech::PiperRunner piper(*seams.processes, *seams.clock);
  typing::TypingSlots slots;
  app::KeepOnTop keep_on_top(*seams.desktop);
  app::Runtime runtime;
  const app::ProgramParts parts{*seams.desktop,
                                *seams.keyboard,
                                *seams.clock,
                                *seams.foreground_events,
                                *seams.automation,
                                slots,
                                keep_on_top,
                                dictation,
                                piper,
                                updates,
                                documents::DocumentsOptions{[] { return std::optional<std::filesystem::path>{}; }},
                                std::nullopt,
                                platform::start_detached_thread,
                                shell::NativeHandle::Kind::X11};
  app::Program program(runtime, app::program_commands(parts), app::program_lifecycle(parts));

  std::mutex mutex;
  std::condition_variable loaded_changed;
  bool loaded = false;
  shell::GtkShell* gtk = nullptr;
  const auto make_shell = [&]() -> Result<std::unique_ptr<shell::Backend>> {
    shell::GtkShellOptions options;
    options.page = &shell::e2e_page();
    options.web_data_dir = data;
    options.web_extensions_dir = PARLOWICK_WEB_EXTENSIONS;
    options.page_loaded = [&](const std::string& label) {
      if (label != "main") return;
      std::lock_guard lock(mutex);
      loaded = true;
      loaded_changed.notify_all();
    };
    auto made = std::make_unique<shell::GtkShell>(std::move(options));
    gtk = made.get();
    return std::unique_ptr<shell::Backend>(std::move(made));
  };

  // The process ends in app::run, with this thread still running when ended from outside.
  std::thread([&] {
    {
      std::unique_lock lock(mutex);
      if (!loaded_changed.wait_for(lock, 60s, [&] { return loaded; })) {
        gtk->exit(3);
        return;
      }
    }
    auto spoken = piper.synthesize_with_server(engine_folder, engine_folder / "voice.onnx", "Hello.", "1");
    const auto engine = piper.server_id();
    if (!spoken.ok() || !engine) {
      say("no engine: " + (spoken.ok() ? std::string("none") : spoken.error()));
      gtk->exit(4);
      return;
    }
    say("engine " + std::to_string(*engine));
    // The target in front, and staying there while the window manager settles the bar's window,
    // however long a busy machine takes (typing's own wait is short).
    const auto until = std::chrono::steady_clock::now() + 30s;
    int steady = 0;
    while (steady < 10 && std::chrono::steady_clock::now() < until) {
      if (seams.desktop->foreground_window() == target) {
        ++steady;
      } else {
        steady = 0;
        (void)seams.desktop->set_foreground(target);
      }
      std::this_thread::sleep_for(100ms);
    }
    if (steady < 10) {
      say("not typed: the target never came to the front");
      gtk->exit(6);
      return;
    }
    if (mode == "during") say("typing");
    const auto events = typing::build_text_inputs(text);
    const std::size_t sent = seams.keyboard->send(events);
    // Another window that took the front meanwhile got the keys: the run says so, to be tried again.
    const auto front = seams.desktop->foreground_window();
    if (sent != events.size()) {
      say("not typed: " + std::to_string(sent) + " of " + std::to_string(events.size()));
    } else if (front != target) {
      say("not typed: the front went to " + std::to_string(front) + " \"" + seams.desktop->title(front) + "\" (" +
          seams.desktop->class_name(front) + ", process " + std::to_string(seams.desktop->window_process_id(front)) +
          ", ours " + std::to_string(::getpid()) + ")");
    } else {
      say("typed");
    }
    if (mode == "close") {
      auto main = gtk->window("main");
      if (!main || !main->request_close().ok()) gtk->exit(5);
    } else if (mode == "exit") {
      gtk->exit(0);
    }
  }).detach();
  return app::run(program, make_shell);
}
