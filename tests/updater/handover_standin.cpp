// Stands in for the program, run from its package, in the hand-over test. With "install", it runs
// the real install flow (the package comes from a scripted client; the hand-over to the consent
// tool found on PATH and the restart script are the real ones) and ends itself when the updater
// asks, or writes the failure it answered; started with no arguments, as the restart script
// starts it again, it notes that it ran.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/fake/fake_http.hpp"
#include "platform/sha256.hpp"
#include "platform/system.hpp"
#include "updater/updater.hpp"

using namespace parlowick;

namespace {

class ExitingApp final : public shell::App {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override {
    return fail("no windows here");
  }
  Status emit_all(std::string_view, std::string) override { return ok(); }
  Status emit_to(std::string_view, std::string_view, std::string) override { return ok(); }
  Result<std::filesystem::path> app_data_dir() override { return fail("none"); }
  Result<std::filesystem::path> resource_dir() override { return fail("none"); }
  bool exit(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  void post(std::function<void()> fn) override { fn(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    const char* marker = std::getenv("PARLOWICK_STANDIN_MARKER");
    if (marker != nullptr) std::ofstream(marker, std::ios::app) << "restarted " << getpid() << "\n";
    return 0;
  }
  if (argc != 4 || std::string(argv[1]) != "install") {
    std::cerr << "usage: standin install <temp folder> <package file>\n";
    return 2;
  }
  const std::filesystem::path temp = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string installer = read.str();
  auto sha = platform::make_sha256();
  sha->update(std::span(reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size()));
  const std::string digest = platform::to_hex(sha->finish());

  if (const char* pidfile = std::getenv("PARLOWICK_STANDIN_PIDFILE")) std::ofstream(pidfile) << getpid();

  auto script = std::make_shared<platform::fake::FakeHttpScript>();
  const std::string installer_url = "https://brindlefox.com/downloads/parlowick/parlowick_9.0.0_amd64.deb";
  std::string feed = "{\"version\":\"9.0.0\",\"url\":\"" + installer_url +
                     "\",\"size\":" + std::to_string(installer.size()) + ",\"sha256\":\"" + digest + "\"}";
  script->responses[installer_url] = {200, std::nullopt, {installer}};

  updater::Config config;
  config.make_http = [script] { return std::make_unique<platform::fake::FakeHttp>(script); };
  config.env = [](std::string_view) { return std::optional<std::string>(); };
  config.temp_dir = [temp] { return temp; };
  config.package_program_path = platform::executable_path();
  platform::SteadyClock clock;
  updater::Updater u(clock, updater::system_config(config));
  script->responses[u.feed_url()] = {200, std::nullopt, {feed}};
  ExitingApp app;
  auto answer = u.check(true);
  if (answer.kind != "available") {
    std::cerr << "check answered " << answer.kind << "\n";
    return 3;
  }
  Status s = u.install(app);
  if (!s) {
    if (const char* result = std::getenv("PARLOWICK_STANDIN_RESULT")) std::ofstream(result) << s.error();
    return 4;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the exit thread ends us
}
