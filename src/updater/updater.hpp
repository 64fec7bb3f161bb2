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

// Each platform reads a feed of its own and installs its own kind of release: the Windows
// installer through the PowerShell helper, the Debian package through the system's package
// installer. The requests name the platform.
enum class UpdatePlatform { Windows, Linux };
#ifdef _WIN32
inline constexpr UpdatePlatform kThisPlatform = UpdatePlatform::Windows;
#else
inline constexpr UpdatePlatform kThisPlatform = UpdatePlatform::Linux;
#endif
inline constexpr std::string_view kFeedPath = "/downloads/parlowick/latest.json";
inline constexpr std::string_view kLinuxFeedPath = "/downloads/parlowick/latest-linux.json";
constexpr std::string_view feed_path(UpdatePlatform platform) {
  return platform == UpdatePlatform::Windows ? kFeedPath : kLinuxFeedPath;
}
inline std::string user_agent(UpdatePlatform platform) {
  return "Parlowick/" PARLOWICK_VERSION + std::string(platform == UpdatePlatform::Windows ? " (Windows)" : " (Linux)");
}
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
// The hand-over to the system's package installer (Linux).
inline constexpr std::string_view kInstallRefused = "Permission to install the update was not given, so it was not installed.";
inline constexpr std::string_view kInstallFailed =
    "The system's package installer could not install the update, so it was not installed.";
// Where the installed package keeps the program: only a program run from there installs updates.
inline constexpr std::string_view kPackageProgramPath = "/usr/lib/parlowick/parlowick";
std::string untrusted_text(std::string_view host);
// In place of Install where the program does not run from its package; `where` is the package's
// address, or the download folder's when the feed names none on the download host.
std::string build_folder_note(std::string_view where);
std::string progress_text(std::uint64_t percent);

// What the consent tool answered: pkexec's own codes for a refused or impossible authorisation
// (126, 127), else the package installer's exit code.
inline constexpr int kConsentDismissed = 126;
inline constexpr int kConsentNotObtained = 127;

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
  UpdatePlatform platform = kThisPlatform;
  // Starts the helper script detached: on Windows it installs and restarts, on Linux it only
  // restarts the program once we have ended.
  std::function<Status(const std::filesystem::path& script)> launch;
  // Linux: the program's path in the installed package. A program run from anywhere else (a
  // build folder) offers no Install and says where the update comes from instead.
  std::filesystem::path package_program_path = std::string(kPackageProgramPath);
  // Linux: hands the verified package to the system's package installer with the person's
  // consent and waits for it; its exit code (see kConsentDismissed), or a failure when it could
  // not be started. Its output is appended to `log`.
  std::function<Result<int>(const std::filesystem::path& package, const std::filesystem::path& log)> install_package;
  std::chrono::milliseconds exit_delay{800};
};

// `config` with each unset function taken from the system: the process environment, the
// platform's HTTP client and SHA-256, its private temporary folder, this program's path and process id,
// whether a process runs, a detached start of PowerShell or /bin/sh by the platform, and the
// Debian package's hand-over to `pkexec /usr/bin/apt-get install -y PACKAGE`.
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
  // Empty where Install works; otherwise the sentence shown in its place, which says where the
  // update comes from.
  std::string install_note() const;
  Status show_prompt(shell::App& app);
  void later(shell::App& app);
  void skip(shell::App& app, const std::string& version);
  Status install(shell::App& app);

  std::string feed_url() const;
  std::filesystem::path update_folder() const;
  bool installing() const { return installing_.load(); }
  // Whether Install can work here: always on Windows; on Linux when run from the package.
  bool can_install() const;

 private:
  void remove_stale_downloads();
  Result<Feed> fetch_feed();
  Status install_flow(shell::App& app, const Feed& feed);
  Status hand_over(shell::App& app, const Feed& feed, const std::filesystem::path& folder,
                   const std::filesystem::path& installer);
  Status hand_over_package(shell::App& app, const std::filesystem::path& folder, const std::filesystem::path& package);
  void exit_soon(shell::App& app);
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
