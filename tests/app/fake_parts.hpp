#pragma once
// The program's parts on fakes: the desktop, keyboard, clock, processes and UI Automation tree are
// in memory, the updater's HTTP answers from a script, and no user folder is set.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/keep_on_top.hpp"
#include "app/program_commands.hpp"
#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_foreground_events.hpp"
#include "platform/fake/fake_http.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_processes.hpp"

namespace parlowick::testing {

struct FakeParts {
  FakeParts() = default;
  FakeParts(const FakeParts&) = delete;
  FakeParts& operator=(const FakeParts&) = delete;

  static std::filesystem::path nowhere() { return std::filesystem::temp_directory_path() / "parlowick-no-such-folder"; }

  speech::PiperOptions piper_options() {
    speech::PiperOptions o;
    o.temp_dir = nowhere();
    return o;
  }
  updater::Config updater_config() {
    updater::Config c;
    c.env = [](std::string_view) { return std::optional<std::string>{}; };
    c.make_http = [script = http] { return std::make_unique<platform::fake::FakeHttp>(script); };
    c.make_sha256 = [] { return platform::make_sha256(); };
    c.temp_dir = [] { return nowhere(); };
    c.executable_path = [] { return nowhere() / "parlowick"; };
    c.process_id = [] { return std::uint32_t{4242}; };
    c.process_running = [](std::uint32_t) { return false; };
    c.launch = [](const std::filesystem::path&) -> Status { return fail("no launches here"); };
    c.install_package = [](const std::filesystem::path&, const std::filesystem::path&) -> Result<int> {
      return fail("no installs here");
    };
    return c;
  }

  app::ProgramParts parts() {
    return app::ProgramParts{desktop,
                             keyboard,
                             clock,
                             events,
                             automation,
                             slots,
                             keeper,
                             dictation,
                             piper,
                             updates,
                             documents::DocumentsOptions{[] { return std::optional<std::filesystem::path>{}; }},
                             std::nullopt,
                             [this](const std::string& name, std::function<void()>) {
                               std::lock_guard lock(m);
                               started.push_back(name);
                               return true;
                             },
                             shell::NativeHandle::Kind::Win32};
  }

  platform::fake::FakeDesktop desktop;
  platform::fake::FakeClock clock;
  platform::fake::FakeKeyboard keyboard{clock};
  platform::fake::FakeForegroundEvents events{""};
  platform::fake::FakeAutomation automation;
  typing::TypingSlots slots;
  app::KeepOnTop keeper{desktop};
  platform::fake::FakeProcesses processes;
  dictation::DictationBridge dictation{processes, clock};
  speech::PiperRunner piper{processes, clock, piper_options()};
  std::shared_ptr<platform::fake::FakeHttpScript> http = std::make_shared<platform::fake::FakeHttpScript>();
  updater::Updater updates{clock, updater_config()};
  std::mutex m;
  std::vector<std::string> started;  // names of the threads asked for (their bodies never run here)
};

}  // namespace parlowick::testing
