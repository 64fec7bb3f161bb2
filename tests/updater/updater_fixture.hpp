#pragma once
// Shared pieces of the updater tests: a scratch folder, an application handle that notes when
// the exit was asked for, and the progress texts sent to window "update".

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "shell/headless.hpp"
#include "updater/updater.hpp"

namespace parlowick::test {

// The lower-case hexadecimal SHA-256 of `bytes`, as a feed gives it.
inline std::string digest_of(const std::string& bytes) {
  auto sha = platform::make_sha256();
  sha->update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return platform::to_hex(sha->finish());
}

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("parlowick-" + name + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The headless shell with a clock on its exit request.
class ExitTimingApp final : public shell::App {
 public:
  explicit ExitTimingApp(shell::HeadlessOptions options = {}) : shell_(std::move(options)) { shell_.start({}); }
  ~ExitTimingApp() override {
    shell_.exit(0);
    shell_.join();
  }

  shell::HeadlessShell& shell() { return shell_; }

  std::shared_ptr<shell::Window> window(std::string_view label) override { return shell_.window(label); }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions& o) override { return shell_.create_window(o); }
  Status emit_all(std::string_view e, std::string p) override { return shell_.emit_all(e, std::move(p)); }
  Status emit_to(std::string_view l, std::string_view e, std::string p) override { return shell_.emit_to(l, e, std::move(p)); }
  Result<std::filesystem::path> app_data_dir() override { return shell_.app_data_dir(); }
  Result<std::filesystem::path> resource_dir() override { return shell_.resource_dir(); }
  bool exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back({code, std::chrono::steady_clock::now()});
    return true;  // the loop keeps running so that one shell serves a whole test
  }
  void post(std::function<void()> fn) override { shell_.post(std::move(fn)); }

  struct Exit {
    int code;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Exit> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // Waits up to `limit` for an exit request.
  bool wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (!exits().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& e : shell_.events())
      if (e.target == "update" && e.event == "update-progress") out.push_back(nlohmann::json::parse(e.payload).get<std::string>());
    return out;
  }

 private:
  shell::HeadlessShell shell_;
  mutable std::mutex mutex_;
  std::vector<Exit> exits_;
};

using Env = std::map<std::string, std::string>;
inline updater::EnvReader env_of(Env vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Bytes that differ from position to position, so a flipped or shifted byte shows.
inline std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Records the scripts it is asked to start.
struct LaunchRecorder {
  std::mutex mutex;
  std::vector<std::filesystem::path> scripts;
  std::optional<std::string> failure;
  std::function<Status(const std::filesystem::path&)> fn() {
    return [this](const std::filesystem::path& p) -> Status {
      std::lock_guard lock(mutex);
      scripts.push_back(p);
      if (failure) return fail(*failure);
      return ok();
    };
  }
};

// Stands in for the system's package installer: records each package it is handed, with the
// bytes it held at that moment, and answers a chosen exit code or a start failure.
struct PackageRecorder {
  std::mutex mutex;
  std::vector<std::filesystem::path> packages;
  std::vector<std::string> contents;
  int exit_code = 0;
  std::optional<std::string> failure;
  std::function<Result<int>(const std::filesystem::path&, const std::filesystem::path&)> fn() {
    return [this](const std::filesystem::path& package, const std::filesystem::path&) -> Result<int> {
      std::lock_guard lock(mutex);
      packages.push_back(package);
      std::ifstream in(package, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      contents.push_back(bytes.str());
      if (failure) return fail(*failure);
      return exit_code;
    };
  }
};

}  // namespace parlowick::test
