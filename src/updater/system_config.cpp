#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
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

Status default_launch(UpdatePlatform platform, const fs::path& script) {
  using Arg = fs::path::string_type;
  if (platform == UpdatePlatform::Windows) {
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

// A program by its name in the folders of PATH, as a shell would find it.
fs::path find_on_path(std::string_view name) {
  const auto path = platform::env("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      std::error_code ec;
      const auto st = fs::status(candidate, ec);
      if (!ec && fs::is_regular_file(st) &&
          (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none)
        return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// pkexec asks for the person's consent and runs apt-get as root on the package, which it reads
// as a file by its absolute path ending in ".deb". Each part goes as an argument of its own: no
// shell reads them. The output of both streams ends up in the log.
Result<int> default_install_package(const fs::path& package, const fs::path& log) {
  const fs::path consent = find_on_path("pkexec");
  if (consent.empty()) return fail("pkexec was not found");
  platform::ProcessOptions o;
  o.program = consent;
  o.args = {"/usr/bin/apt-get", "install", "-y", package.string()};
  o.stdout_mode = platform::Stdio::Pipe;
  o.stderr_mode = platform::Stdio::Pipe;
  auto started = platform::make_processes()->start(o);
  if (!started) return fail(started.error());
  auto& child = *started.value();
  std::unique_ptr<platform::PipeReader> streams[] = {child.take_stdout(), child.take_stderr()};
  std::mutex mutex;
  std::condition_variable drained;
  // Counted before any reader starts, since each counts itself off as it ends.
  int open_streams = 0;
  for (auto& stream : streams) open_streams += stream ? 1 : 0;
  std::string output;
  std::vector<std::thread> readers;
  for (auto& stream : streams) {
    if (!stream) continue;
    readers.emplace_back([&, reader = stream.get()] {
      char buffer[4096];
      for (;;) {
        auto got = reader->read(std::span(buffer));
        std::lock_guard lock(mutex);
        if (!got || *got == 0) break;
        // Enough to tell what went wrong, never without bound.
        if (output.size() < 64 * 1024) output.append(buffer, *got);
      }
      std::lock_guard lock(mutex);
      --open_streams;
      drained.notify_all();
    });
  }
  auto code = child.wait();
  {
    // A process the installer left running may hold the streams: what came by then is enough.
    std::unique_lock lock(mutex);
    drained.wait_for(lock, std::chrono::seconds(2), [&] { return open_streams == 0; });
  }
  for (auto& stream : streams)
    if (stream) stream->cancel();
  for (auto& t : readers) t.join();
  if (!output.empty()) {
    if (output.back() != '\n') output += '\n';
    (void)platform::append_to_file(log, output);
  }
  return code;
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
  if (!c.launch) c.launch = [os = c.platform](const fs::path& script) { return default_launch(os, script); };
  if (!c.install_package) c.install_package = default_install_package;
  return c;
}

}  // namespace parlowick::updater
