#include "updater/updater.hpp"

#include <ctime>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/processes.hpp"
#include "platform/sha256.hpp"
#include "platform/system.hpp"
#include "updater/handover.hpp"
#include "updater/prompt.hpp"
#include "updater/version.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace parlowick::updater {

namespace fs = std::filesystem;

std::string untrusted_text(std::string_view host) {
  return "This update is not from " + std::string(host) + ", so it was not installed.";
}

std::string build_folder_note(std::string_view where) {
  return "This copy of Parlowick runs from a build folder, so it cannot install updates itself: get the new version from " +
         std::string(where) + ".";
}

std::string progress_text(std::uint64_t percent) {
  return std::string(kDownloading) + " " + std::to_string(percent) + "%";
}

void emit_update_progress(shell::App& app, std::string_view text) {
  (void)app.emit_to("update", "update-progress", json::quote(text));
}

void exit_after_delay(shell::App& app, platform::Clock& clock, std::chrono::milliseconds delay) {
  clock.sleep_for(delay);
  app.exit(0);
}

namespace {

UpdatePrompt prompt(std::string_view kind, std::string version = {}, std::string notes = {}) {
  return UpdatePrompt{std::string(kind), std::string(kProgramVersion), std::move(version), std::move(notes)};
}

enum class DownloadEnd { Completed, OverSize, Failed };

Status write_script(const fs::path& script, const std::string& bytes) {
  auto out = platform::create_new_file(script, false);
  if (!out) return fail(out.error());
  (void)out.value()->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return out.value()->close();
}

// The helper script's time stamp: local time with its offset from UTC.
std::string local_timestamp() {
  static std::mutex mutex;  // std::localtime shares its result
  std::lock_guard lock(mutex);
  const std::time_t now = std::time(nullptr);
  char out[64] = {};
  const std::tm* local = std::localtime(&now);
  if (local == nullptr || std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S%z", local) == 0) return "?";
  return out;
}

// One line of update.log, as the helper script writes them: local time, a blank, the message.
void note_in_log(const fs::path& log, std::string_view message) {
  (void)platform::append_to_file(log, local_timestamp() + " " + std::string(message) + "\n");
}

struct Download {
  DownloadEnd end = DownloadEnd::Failed;
  std::uint64_t byte_count = 0;
  std::string digest;
};

// Holds the installing flag for one flow; anything but a successful hand-over clears it.
class InstallingGuard {
 public:
  explicit InstallingGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~InstallingGuard() {
    if (!keep_) flag_.store(false);
  }
  InstallingGuard(const InstallingGuard&) = delete;
  InstallingGuard& operator=(const InstallingGuard&) = delete;
  void keep() { keep_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool keep_ = false;
};

}  // namespace

Updater::Updater(platform::Clock& clock, Config config) : clock_(clock), config_(std::move(config)) {
  const std::pair<bool, const char*> required[] = {
      {bool(config_.env), "env"},
      {bool(config_.make_http), "make_http"},
      {bool(config_.make_sha256), "make_sha256"},
      {bool(config_.temp_dir), "temp_dir"},
      {bool(config_.executable_path), "executable_path"},
      {bool(config_.process_id), "process_id"},
      {bool(config_.process_running), "process_running"},
      {bool(config_.launch), "launch"},
      {config_.platform == UpdatePlatform::Windows || bool(config_.install_package), "install_package"},
  };
  for (const auto& [set, name] : required) {
    if (!set) throw std::invalid_argument(std::string("updater: Config::") + name + " is not set");
  }
}

std::string Updater::feed_url() const {
  if (developer_mode(config_.env)) {
    auto override_url = config_.env("PARLOWICK_UPDATE_FEED");
    if (override_url && !override_url->empty() && text::is_valid_utf8(*override_url)) return *override_url;
  }
  return "https://" + config_.download_host + std::string(feed_path(config_.platform));
}

fs::path Updater::update_folder() const { return config_.temp_dir() / "BrindlefoxUpdates" / "parlowick"; }

// A process killed while downloading leaves its partial file behind. They are removed once, before
// this process starts a download of its own (install waits for a removal under way): so a partial
// file under our own id is one of an earlier process that had it, and one under the id of another
// running process is a second instance's download in progress, which keeps it. Only such files
// directly in our own update folder go, a link as a link; the installer, the script and the log
// the hand-over may still be using never match. Nothing here creates a folder.
void Updater::remove_stale_downloads() {
  std::call_once(stale_downloads_removed_, [this] {
    try {
      const fs::path folder = update_folder();
      std::error_code ec;
      for (const fs::path& dir : {folder.parent_path(), folder}) {
        if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return;
        if (!platform::make_private_dir(dir)) return;
      }
      const std::uint32_t own = config_.process_id();
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto writer = partial_download_writer(path_text(it->path().filename()));
        if (!writer || (*writer != own && config_.process_running(*writer))) continue;
        std::error_code unreadable;
        const auto type = it->symlink_status(unreadable).type();
        if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
      }
    } catch (const std::exception&) {
      // What is left is tried again by the next run.
    }
  });
}

platform::HttpOptions Updater::http_options(std::chrono::milliseconds total) const {
  platform::HttpOptions o;
  o.user_agent = user_agent(config_.platform);
  o.connect_timeout = config_.connect_timeout;
  o.total_timeout = total;
  o.ca_file = config_.ca_file;
  return o;
}

Result<Feed> Updater::fetch_feed() {
  auto target = url::parse(feed_url());
  if (!target) return fail(target.error());
  auto http = config_.make_http();
  int status = 0;
  bool too_large = false;
  std::string body;
  auto end = platform::http_get(
      *http, *target, http_options(config_.check_timeout),
      [&](int s) {
        status = s;
        return s >= 200 && s <= 299;
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (body.size() + chunk.size() > kFeedLimit) {
          too_large = true;
          return false;
        }
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  if (!end) return fail(end.error());
  if (status < 200 || status > 299) return fail("status " + std::to_string(status));
  if (too_large) return fail("the feed is larger than its limit");
  if (*end != platform::HttpEnd::Complete) return fail("the feed was not read to its end");
  return read_feed(body);
}

UpdatePrompt Updater::check(bool manual) {
  remove_stale_downloads();
  if (!manual && auto_check_done_.exchange(true)) return prompt("skipped");
  try {
    auto feed = fetch_feed();
    if (!feed) return prompt("error");
    std::string valid = text::to_valid_utf8(feed->version);
    if (text::is_blank(valid)) return prompt("error");
    if (compare_versions(feed->version, kProgramVersion) != Order::Greater) return prompt("uptodate", feed->version);
    auto answer = prompt("available", feed->version, feed->notes);
    {
      std::lock_guard lock(pending_mutex_);
      pending_ = std::move(feed).value();
    }
    return answer;
  } catch (const std::exception&) {
    return prompt("error");
  }
}

std::optional<UpdatePrompt> Updater::pending() const {
  std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return prompt("available", pending_->version, pending_->notes);
}

bool Updater::can_install() const {
  if (config_.platform == UpdatePlatform::Windows) return true;
  const fs::path program = config_.executable_path();
  return !program.empty() && program.lexically_normal() == config_.package_program_path.lexically_normal();
}

std::string Updater::install_note() const {
  if (can_install()) return {};
  // The package's own address only when it is one we would download from; the folder otherwise.
  std::optional<std::string> url;
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_) url = pending_->url;
  }
  if (url && text::is_valid_utf8(*url) && is_trusted_update_url(*url, config_.download_host, config_.env))
    return build_folder_note(*url);
  return build_folder_note("https://" + config_.download_host +
                           std::string(kFeedPath.substr(0, kFeedPath.rfind('/') + 1)));
}

Status Updater::show_prompt(shell::App& app) {
  if (app.window("update")) {
    (void)app.emit_all("update-refresh", "null");
    return ok();
  }
  auto position = place_prompt_in_view(read_main_geometry(app));
  auto created = app.create_window(prompt_window_options(position));
  if (!created) return fail(created.error());
  return ok();
}

void Updater::later(shell::App& app) {
  if (auto w = app.window("update")) (void)w->request_close();
}

void Updater::skip(shell::App& app, const std::string& version) {
  (void)app.emit_to("main", "update-skip", json::quote(version));
  later(app);
}

Status Updater::install(shell::App& app) {
  remove_stale_downloads();
  std::optional<Feed> copy;
  {
    std::lock_guard lock(pending_mutex_);
    copy = pending_;
  }
  if (!copy) return fail(std::string(kNoUpdate));
  // Nothing is downloaded that could not be installed.
  if (!can_install()) return fail(install_note());
  if (installing_.exchange(true)) return fail(std::string(kAlreadyInstalling));
  InstallingGuard guard(installing_);
  Status result = ok();
  try {
    result = install_flow(app, *copy);
  } catch (const std::exception& e) {
    result = fail(std::string("The update could not be installed: ") + e.what());
  }
  if (result) guard.keep();
  return result;
}

Status Updater::install_flow(shell::App& app, const Feed& feed) {
  // The address, the digest and the size are checked before anything is created or downloaded.
  if (!is_trusted_update_url(feed.url, config_.download_host, config_.env))
    return fail(untrusted_text(config_.download_host));
  auto digest = expected_digest(feed.sha256);
  if (!digest || feed.size == 0) return fail(std::string(kIncomplete));
  // Linux installs Debian packages only: a feed naming anything else (a Windows installer) is
  // not one for this program, and nothing of it is downloaded.
  if (config_.platform == UpdatePlatform::Linux && !is_package_file_name(installer_file_name(feed.url)))
    return fail(std::string(kIncomplete));
  auto target = url::parse(feed.url);
  if (!target) return fail(untrusted_text(config_.download_host));
  // The temporary folder is made when missing; each folder below it is ours alone, so nothing
  // another user placed there is written through or run.
  const fs::path folder = update_folder();
  std::error_code ec;
  fs::create_directories(folder.parent_path().parent_path(), ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  for (const fs::path& dir : {folder.parent_path(), folder}) {
    if (auto made = platform::make_private_dir(dir); !made) return fail(made.error());
  }
  const bool package = config_.platform == UpdatePlatform::Linux;
  const fs::path installer = folder / installer_file_name(feed.url);
  const fs::path partial = folder / partial_download_name(config_.process_id());

  emit_update_progress(app, kDownloading);

  // The download: every chunk is measured against the advertised size, hashed and written
  // before the next is read.
  Download d;
  {
    auto http = config_.make_http();
    auto sha = config_.make_sha256();
    std::unique_ptr<platform::NewFile> file;
    int status = 0;
    bool opened = false;
    bool over_size = false;
    bool write_failed = false;
    std::uint64_t last = 101;
    auto end = platform::http_get(
        *http, *target, http_options(config_.download_timeout),
        [&](int s) {
          status = s;
          if (s < 200 || s > 299) return false;
          // Only the Windows installer is ever run; the package is read by the package installer.
          auto created = platform::create_new_file(partial, !package);
          if (created) file = std::move(created).value();
          opened = file != nullptr;
          return opened;
        },
        [&](std::span<const std::uint8_t> chunk) {
          d.byte_count += chunk.size();
          if (d.byte_count > feed.size) {
            over_size = true;
            return false;
          }
          sha->update(chunk);
          if (!file->write(chunk)) {
            write_failed = true;
            return false;
          }
          if (auto pct = progress_step(d.byte_count, feed.size, last)) emit_update_progress(app, progress_text(*pct));
          return true;
        });
    const bool closed_well = file && file->close().ok();
    if (over_size) {
      d.end = DownloadEnd::OverSize;
    } else if (!end || !opened || write_failed || !closed_well || *end != platform::HttpEnd::Complete) {
      d.end = DownloadEnd::Failed;
    } else {
      d.end = DownloadEnd::Completed;
      d.digest = platform::to_hex(sha->finish());
    }
  }

  // A failed attempt also removes an installer of that name left by an earlier one.
  auto remove_download = [&] {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(installer, ignored);
  };
  if (d.end != DownloadEnd::Completed) {
    remove_download();
    return fail(std::string(d.end == DownloadEnd::OverSize ? kMismatch : kOffline));
  }
  if (d.byte_count != feed.size || d.digest != *digest) {
    remove_download();
    return fail(std::string(kMismatch));
  }
  // Verified: the file takes the installer's name, in place of whatever had it (a link as a link).
  std::error_code moved;
  fs::remove(installer, moved);
  if (!moved) fs::rename(partial, installer, moved);
  if (moved) {
    remove_download();
    return fail(std::string(kOffline));
  }
  if (package) return hand_over_package(app, folder, installer);
  return hand_over(app, feed, folder, installer);
}

Status Updater::hand_over(shell::App& app, const Feed& feed, const fs::path& folder, const fs::path& installer) {
  const fs::path program = config_.executable_path();
  if (program.empty()) return fail("The program's own path could not be read.");

  ScriptInputs in;
  in.log_path = path_text(folder / kLogName);
  in.process_id = config_.process_id();
  in.installer_path = path_text(installer);
  in.arguments = installer_arguments(feed.silent_args);
  in.program_path = path_text(program);
  const fs::path script = folder / kPowerShellScriptName;
  if (auto written = write_script(script, powershell_script_file(in)); !written) return written;

  emit_update_progress(app, kInstalling);
  if (auto started = config_.launch(script); !started) return started;
  exit_soon(app);
  return ok();
}

// The verified package goes to the system's package installer while we still run, so that a
// refusal or an error is told in the update window; only an installed update ends the program,
// and a small script starts the new one once we are gone.
Status Updater::hand_over_package(shell::App& app, const fs::path& folder, const fs::path& package) {
  const fs::path program = config_.executable_path();
  if (program.empty()) return fail("The program's own path could not be read.");
  const fs::path log = folder / kLogName;

  emit_update_progress(app, kInstalling);
  note_in_log(log, "handing " + path_text(package) + " to the package installer");
  auto installed = config_.install_package(package, log);
  note_in_log(log, installed ? "package installer exit code " + std::to_string(*installed)
                              : "the package installer could not be started: " + installed.error());
  if (!installed || *installed != 0) {
    // A retry downloads afresh.
    std::error_code ignored;
    fs::remove(package, ignored);
    const bool refused = installed && (*installed == kConsentDismissed || *installed == kConsentNotObtained);
    return fail(std::string(refused ? kInstallRefused : kInstallFailed));
  }

  ScriptInputs in;
  in.log_path = path_text(log);
  in.process_id = config_.process_id();
  in.program_path = path_text(program);
  const fs::path script = folder / kShellScriptName;
  if (auto written = write_script(script, build_restart_script(in)); !written) return written;
  if (auto started = config_.launch(script); !started) return started;
  exit_soon(app);
  return ok();
}

void Updater::exit_soon(shell::App& app) {
  // Nothing keeps or joins this thread: the exit it asks for ends the process.
  std::thread([&app, &clock = clock_, delay = config_.exit_delay] { exit_after_delay(app, clock, delay); }).detach();
}

}  // namespace parlowick::updater
