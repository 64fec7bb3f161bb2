#include <string_view>
#include <vector>

#include "platform/detached.hpp"
#include "platform/http.hpp"
#include "platform/processes.hpp"
#include "platform/sha256.hpp"
#include "platform/system.hpp"
#include "updater/updater.hpp"

namespace parlowick::updater {
namespace {

namespace fs = std::filesystem;

Status default_launch(HandOverStyle style, const fs::path& script) {
  using Arg = fs::path::string_type;
  if (style == HandOverStyle::PowerShell) {
    fs::path shell = platform::powershell_path();
    if (shell.empty()) return fail("Windows PowerShell could not be found.");
    std::vector<Arg> args;
    for (const char* a : {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File"})
      args.push_back(fs::path(a).native());
    args.push_back(script.native());
    return platform::start_detached(shell, args);
  }
  return platform::start_detached(fs::path("/bin/sh"), std::vector<Arg>{script.native()});
}

}  // namespace

Config system_config(Config c) {
  if (!c.env) c.env = [](std::string_view name) { return platform::env(name); };
  if (!c.make_http) c.make_http = [] { return platform::make_http(); };
  if (!c.make_sha256) c.make_sha256 = [] { return platform::make_sha256(); };
  if (!c.temp_dir) {
    // The user's private temporary folder; should it be unusable, the shared one, below which the
    // update folders are still checked to be ours.
    c.temp_dir = [] {
      auto dir = platform::private_temp_dir();
      return dir ? dir.value() : platform::temp_dir();
    };
  }
  if (!c.executable_path) c.executable_path = [] { return platform::executable_path(); };
  if (!c.process_id) c.process_id = [] { return platform::current_process_id(); };
  if (!c.process_running) c.process_running = [](std::uint32_t id) { return platform::process_running(id); };
  if (!c.launch) c.launch = [style = c.style](const fs::path& script) { return default_launch(style, script); };
  return c;
}

}  // namespace parlowick::updater
