#pragma once
// The updater: the feed check and the pending update, the prompt window, and the install flow
// (verified download, then the hand-over to a helper script and our own exit).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/sha256.hpp"
#include "shell/shell.hpp"
#include "updater/download.hpp"
#include "updater/feed.hpp"
#include "updater/records.hpp"
#include "util/result.hpp"

namespace parlowick::updater {

// The version is the build's one (CMake's project version), so the binary, the package and the
// feed we compare against never disagree.
inline constexpr std::string_view kProgramVersion = PARLOWICK_VERSION;
inline constexpr std::string_view kDownloadHost = "brindlefox.com";
inline constexpr std::string_view kFeedPath = "/downloads/parlowick/latest.json";
inline constexpr std::string_view kUserAgent = "Parlowick/" PARLOWICK_VERSION " (Windows)";
// Larger feed bodies are refused rather than collected without bound.
inline constexpr std::size_t kFeedLimit = 1024 * 1024;

inline constexpr std::string_view kNoUpdate = "No update is waiting.";
inline constexpr std::string_view kAlreadyInstalling = "The update is already being installed.";
inline constexpr std::string_view kIncomplete = "The update information is incomplete, so it was not installed.";
inline constexpr std::string_view kOffline = "Couldn't download the update \u2014 are you online?";
inline constexpr std::string_view kMismatch =
    "The download didn't match the website's size and SHA-256 check, so it was not installed (the file was deleted).";
inline constexpr std::string_view kDownloading = "Downloading the update\u2026";
inline constexpr std::string_view kInstalling = "Installing \u2014 Parlowick will close and reopen by itself.";
std::string untrusted_text(std::string_view host);
std::string progress_text(std::uint64_t percent);

enum class HandOverStyle { PowerShell, PosixShell };

// Every function must be set: system_config() gives the system's, tests give their own.
struct Config {
  std::string download_host = std::string(kDownloadHost);
  EnvReader env;
  std::function<std::unique_ptr<platform::Http>()> make_http;
  std::function<std::unique_ptr<platform::Sha256>()> make_sha256;
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds check_timeout{8000};
  std::chrono::milliseconds download_timeout{600000};
  std::function<std::filesystem::path()> temp_dir;
  std::function<std::filesystem::path()> executable_path;
  std::function<std::uint32_t()> process_id;
  // Whether a process of this id runs now (a second instance may be downloading).
  std::function<bool(std::uint32_t)> process_running;
#ifdef _WIN32
  HandOverStyle style = HandOverStyle::PowerShell;
#else
  HandOverStyle style = HandOverStyle::PosixShell;
#endif
  // Starts the helper script detached.
  std::function<Status(const std::filesystem::path& script)> launch;
  std::chrono::milliseconds exit_delay{800};
};

// `config` with each unset function taken from the system: the process environment, the
// platform's HTTP client and SHA-256, its private temporary folder, this program's path and process id,
// whether a process runs, and a detached start of PowerShell or /bin/sh by the style.
Config system_config(Config config = {});

class Updater {
 public:
  // The exit after a hand-over waits on `clock`. Throws std::invalid_argument when a function of
  // `config` is not set.
  Updater(platform::Clock& clock, Config config);

  // The commands. The first check or install, on its task's worker, first removes what downloads
  // of earlier runs left in the update folder (remove_stale_downloads).
  UpdatePrompt check(bool manual);
  std::optional<UpdatePrompt> pending() const;
  Status show_prompt(shell::App& app);
  void later(shell::App& app);
  void skip(shell::App& app, const std::string& version);
  Status install(shell::App& app);

  std::string feed_url() const;
  std::filesystem::path update_folder() const;
  bool installing() const { return installing_.load(); }

 private:
  void remove_stale_downloads();
  Result<Feed> fetch_feed();
  Status install_flow(shell::App& app, const Feed& feed);
  Status hand_over(shell::App& app, const Feed& feed, const std::filesystem::path& folder,
                   const std::filesystem::path& installer);
  platform::HttpOptions http_options(std::chrono::milliseconds total) const;

  platform::Clock& clock_;
  Config config_;
  mutable std::mutex pending_mutex_;
  std::optional<Feed> pending_;
  std::atomic<bool> auto_check_done_{false};
  std::atomic<bool> installing_{false};
  std::once_flag stale_downloads_removed_;
};

// Sends one progress text to window "update"; failures are ignored.
void emit_update_progress(shell::App& app, std::string_view text);

// The body of the exit thread: sleeps, then asks the shell to end the application with code 0.
void exit_after_delay(shell::App& app, platform::Clock& clock, std::chrono::milliseconds delay);

}  // namespace parlowick::updater
