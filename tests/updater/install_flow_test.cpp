// The check and install flows over a scripted HTTP client: exact progress texts, the
// installing flag, the redirect policy and the hand-over's failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/detached.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_http.hpp"
#include "platform/processes.hpp"
#include "platform/sha256.hpp"
#include "updater/handover.hpp"
#include "updater/updater_fixture.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace parlowick::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::digest_of;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string kFeedUrl = "https://brindlefox.com/downloads/parlowick/latest.json";
const std::string kInstallerUrl = "https://brindlefox.com/downloads/parlowick/Parlowick%20Setup.exe";
const std::string kLinuxFeedUrl = "https://brindlefox.com/downloads/parlowick/latest-linux.json";
const std::string kPackageUrl = "https://brindlefox.com/downloads/parlowick/parlowick_1.3.0_amd64.deb";

class InstallFlow : public ::testing::Test {
 protected:
  InstallFlow() {
    config_.make_http = [s = script_] { return std::make_unique<platform::fake::FakeHttp>(s); };
    config_.make_sha256 = [] { return platform::make_sha256(); };
    config_.env = test::env_of({});
    config_.temp_dir = [p = scratch_.path()] { return p; };
    config_.executable_path = [] { return fs::path("/opt/parlowick/parlowick"); };
    config_.process_id = [] { return 4321u; };
    config_.process_running = [this](std::uint32_t id) { return running_.count(id) > 0; };
    config_.launch = launches_.fn();
    config_.exit_delay = 20ms;
    // The download and the PowerShell hand-over are portable: they run the same everywhere. The
    // Linux package's hand-over has tests of its own below.
    config_.platform = UpdatePlatform::Windows;
  }

  void serve(const std::string& url, platform::fake::FakeResponse r) {
    std::lock_guard lock(script_->mutex);
    script_->responses[url] = std::move(r);
  }
  void serve_feed(const std::string& json) { serve(kFeedUrl, {200, std::nullopt, {json}}); }
  void serve_feed_for(const std::string& installer, const std::string& url = kInstallerUrl) {
    serve_feed(nlohmann::json{
        {"version", "1.3.0"},
        {"url", url},
        {"size", installer.size()},
        {"sha256", digest_of(installer)},
        {"notes",
         "n"}}.dump());
  }
  fs::path folder() const { return scratch_.path() / "BrindlefoxUpdates" / "parlowick"; }

  test::ScratchDir scratch_{"flow"};
  std::shared_ptr<platform::fake::FakeHttpScript> script_ = std::make_shared<platform::fake::FakeHttpScript>();
  test::LaunchRecorder launches_;
  test::PackageRecorder packages_;
  std::set<std::uint32_t> running_;  // the other processes running, by id; set before an updater starts
  platform::fake::FakeClock clock_;  // outlives every exit thread of a test
  Config config_;
};

TEST_F(InstallFlow, ExactProgressThenHandOverAndExit) {
  const std::string installer = test::pattern_bytes(1000);
  serve_feed_for(installer);
  // Chunk ends at 0.5 %, 3 %, 12 %, 15 %, 15.1 %, 55 %, 100 %.
  serve(kInstallerUrl,
        {200,
         std::nullopt,
         {installer.substr(0, 5), installer.substr(5, 25), installer.substr(30, 90), installer.substr(120, 30),
          installer.substr(150, 1), installer.substr(151, 399), installer.substr(550)}});
  config_.exit_delay = Config{}.exit_delay;  // the real 800 ms, on fake time
  clock_.hold_sleeps();
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");

  const auto seen = clock_.waits_begun();
  Status s = updater.install(app);
  ASSERT_TRUE(s) << s.error();
  // The exit comes after the answer and only once the whole delay has passed.
  EXPECT_TRUE(clock_.await_wait(seen));
  EXPECT_TRUE(app.exits().empty());
  clock_.advance(799ms);
  EXPECT_TRUE(app.exits().empty());
  clock_.advance(1ms);
  ASSERT_TRUE(app.wait_for_exit());
  EXPECT_EQ(clock_.sleeps(), std::vector<platform::Duration>{800ms});
  EXPECT_THAT(app.progress(), ElementsAre("Downloading the update\u2026", "Downloading the update\u2026 0%",
                                          "Downloading the update\u2026 15%", "Downloading the update\u2026 55%",
                                          "Downloading the update\u2026 100%",
                                          "Installing \u2014 Parlowick will close and reopen by itself."));
  const fs::path installer_file = folder() / "Parlowick_20Setup.exe";
  EXPECT_EQ(read_file(installer_file), installer);
  ASSERT_EQ(launches_.scripts.size(), 1u);
  EXPECT_EQ(launches_.scripts[0], folder() / "run-update.ps1");
  std::string script = read_file(folder() / "run-update.ps1");
  EXPECT_EQ(script.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(script.find("Wait-Process -Id 4321 -Timeout 30"), std::string::npos);
  EXPECT_NE(script.find("-ArgumentList '/S'"), std::string::npos);
  EXPECT_NE(script.find("Start-Process -FilePath '" + path_text(fs::path("/opt/parlowick/parlowick")) + "'"),
            std::string::npos);
  EXPECT_EQ(script.back(), '}');  // no line break after the last line

  auto exits = app.exits();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].code, 0);
  // A successful hand-over keeps the flag: every later call is refused.
  EXPECT_TRUE(updater.installing());
  EXPECT_EQ(updater.install(app).error(), kAlreadyInstalling);
  // The request carried the user agent and the long total time-out.
  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->options.size(), 2u);
  EXPECT_EQ(script_->options[0].user_agent, "Parlowick/" PARLOWICK_VERSION " (Windows)");
  EXPECT_EQ(script_->options[0].total_timeout, 8000ms);
  EXPECT_EQ(script_->options[1].total_timeout, 600000ms);
}

TEST_F(InstallFlow, NoPendingUpdateLeavesTheFlagAlone) {
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  EXPECT_EQ(updater.install(app).error(), kNoUpdate);
  EXPECT_FALSE(updater.installing());
  EXPECT_FALSE(updater.pending());
}

TEST_F(InstallFlow, BodyFailureMidwayDeletesTheFileAndAllowsARetry) {
  const std::string installer = test::pattern_bytes(400);
  serve_feed_for(installer);
  serve(kInstallerUrl, {200, std::nullopt, {installer.substr(0, 100), installer.substr(100)}, "connection reset", 1});
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_EQ(updater.install(app).error(), kOffline);
  EXPECT_FALSE(updater.installing());
  EXPECT_FALSE(fs::exists(folder() / "Parlowick_20Setup.exe"));
  EXPECT_FALSE(fs::exists(folder() / partial_download_name(4321)));
  EXPECT_THAT(app.progress(), ElementsAre("Downloading the update\u2026", "Downloading the update\u2026 25%"));

  serve(kInstallerUrl, {200, std::nullopt, {installer}});
  EXPECT_TRUE(updater.install(app));
  EXPECT_TRUE(app.wait_for_exit());
}

TEST_F(InstallFlow, OverSizeChunkIsNeitherWrittenNorReadFurther) {
  const std::string installer = test::pattern_bytes(300);
  serve_feed_for(installer);
  serve(kInstallerUrl, {200, std::nullopt, {installer.substr(0, 200), installer.substr(200) + "X", "never read"}});
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_EQ(updater.install(app).error(), kMismatch);
  EXPECT_FALSE(fs::exists(folder() / "Parlowick_20Setup.exe"));
  std::lock_guard lock(script_->mutex);
  EXPECT_EQ(script_->chunks_delivered, 1u + 2u);  // the feed's chunk and two of the installer's
}

TEST_F(InstallFlow, LaunchFailureComesAfterTheInstallingTextAndKeepsTheScript) {
  const std::string installer = test::pattern_bytes(64);
  serve_feed_for(installer);
  serve(kInstallerUrl, {200, std::nullopt, {installer}});
  launches_.failure = "The system cannot find the file specified. (os error 2)";
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_EQ(updater.install(app).error(), *launches_.failure);
  EXPECT_EQ(app.progress().back(), "Installing \u2014 Parlowick will close and reopen by itself.");
  EXPECT_TRUE(fs::exists(folder() / "run-update.ps1"));
  EXPECT_FALSE(updater.installing());
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(app.exits().empty());
}

TEST_F(InstallFlow, ProgramPathMissingFailsBeforeTheScript) {
  const std::string installer = test::pattern_bytes(64);
  serve_feed_for(installer);
  serve(kInstallerUrl, {200, std::nullopt, {installer}});
  config_.executable_path = [] { return fs::path(); };
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_FALSE(updater.install(app));
  EXPECT_FALSE(updater.installing());
  EXPECT_TRUE(launches_.scripts.empty());
  EXPECT_EQ(app.progress().back(), "Downloading the update\u2026 100%");
}

TEST_F(InstallFlow, RedirectPolicy) {
  Updater updater(clock_, config_);
  // https may not lead down to http.
  serve(kFeedUrl, {302, "http://brindlefox.com/latest.json", {}});
  serve("http://brindlefox.com/latest.json", {200, std::nullopt, {R"({"version":"9"})"}});
  EXPECT_EQ(updater.check(true).kind, "error");
  // A relative redirect is resolved against the address it came from.
  serve(kFeedUrl, {301, "../elsewhere/feed.json?x=1", {}});
  serve("https://brindlefox.com/downloads/elsewhere/feed.json?x=1", {200, std::nullopt, {R"({"version":"9"})"}});
  EXPECT_EQ(updater.check(true).kind, "available");
  // Ten redirects are followed; the eleventh is not.
  auto chain = [&](int n) {
    for (int i = 0; i < n; ++i)
      serve("https://brindlefox.com/r" + std::to_string(i), {307, "/r" + std::to_string(i + 1), {}});
    serve("https://brindlefox.com/r" + std::to_string(n), {200, std::nullopt, {R"({"version":"9"})"}});
    serve(kFeedUrl, {302, "/r0", {}});
  };
  chain(9);  // the first hop and nine more
  EXPECT_EQ(updater.check(true).kind, "available");
  chain(10);
  EXPECT_EQ(updater.check(true).kind, "error");
  // Another scheme is refused, as a redirect target and as the feed address itself.
  serve(kFeedUrl, {302, "ftp://brindlefox.com/latest.json", {}});
  EXPECT_EQ(updater.check(true).kind, "error");
  config_.env = test::env_of({{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", "ftp://brindlefox.com/latest.json"}});
  EXPECT_EQ(Updater(clock_, config_).check(true).kind, "error");
}

TEST_F(InstallFlow, AnExceptionInsideTheFlowIsAnAnswerNotACrash) {
  const std::string installer = test::pattern_bytes(64);
  serve_feed_for(installer);
  Updater plain(clock_, config_);
  ASSERT_EQ(plain.check(true).kind, "available");
  auto calls = std::make_shared<int>(0);
  config_.make_http = [s = script_, calls]() -> std::unique_ptr<platform::Http> {
    if ((*calls)++ > 0) throw std::runtime_error("out of sockets");
    return std::make_unique<platform::fake::FakeHttp>(s);
  };
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_EQ(updater.check(true).kind, "error");  // the check's own exception
  Status s = updater.install(app);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error(), ::testing::HasSubstr("out of sockets"));
  EXPECT_FALSE(updater.installing());
}

TEST_F(InstallFlow, FeedAddressAndOverride) {
  struct Row {
    test::Env env;
    std::string url;
  };
  const Row rows[] = {
      {{}, kFeedUrl},
      {{{"PARLOWICK_UPDATE_FEED", "http://127.0.0.1:1/f"}}, kFeedUrl},
      {{{"VZK_UPDATE_DEV", "1"}}, kFeedUrl},
      {{{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", ""}}, kFeedUrl},
      {{{"VZK_UPDATE_DEV", "true"}, {"PARLOWICK_UPDATE_FEED", "http://127.0.0.1:1/f"}}, kFeedUrl},
      {{{"VZK_UPDATE_DEV", "1 "}, {"PARLOWICK_UPDATE_FEED", "http://127.0.0.1:1/f"}}, kFeedUrl},
      {{{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", " http://127.0.0.1:8080/f.json "}},
       " http://127.0.0.1:8080/f.json "},
  };
  for (const auto& row : rows) {
    config_.env = test::env_of(row.env);
    EXPECT_EQ(Updater(clock_, config_).feed_url(), row.url);
  }
}

// Each platform reads its own feed and names itself in its requests; Windows' stay as they were.
TEST_F(InstallFlow, EachPlatformReadsItsOwnFeedAndNamesItself) {
  serve(kFeedUrl, {200, std::nullopt, {R"({"version":"7.0.0","notes":"the Windows installer"})"}});
  serve(kLinuxFeedUrl, {200, std::nullopt, {R"({"version":"8.0.0","notes":"the Debian package"})"}});
  struct Row {
    UpdatePlatform platform;
    std::string feed, version, agent;
  };
  const Row rows[] = {
      {UpdatePlatform::Windows, kFeedUrl, "7.0.0", "Parlowick/" PARLOWICK_VERSION " (Windows)"},
      {UpdatePlatform::Linux, kLinuxFeedUrl, "8.0.0", "Parlowick/" PARLOWICK_VERSION " (Linux)"},
  };
  for (const auto& row : rows) {
    config_.platform = row.platform;
    config_.install_package = packages_.fn();
    Updater updater(clock_, config_);
    EXPECT_EQ(updater.feed_url(), row.feed);
    EXPECT_EQ(updater.check(true).version, row.version);
    std::lock_guard lock(script_->mutex);
    EXPECT_EQ(script_->requested.back(), row.feed);
    EXPECT_EQ(script_->options.back().user_agent, row.agent);
  }
  // The developer's feed replaces either.
  config_.env = test::env_of({{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", "http://127.0.0.1:1/f"}});
  EXPECT_EQ(Updater(clock_, config_).feed_url(), "http://127.0.0.1:1/f");
}

TEST_F(InstallFlow, CheckSequenceKeepsTheLatestNewerRecord) {
  Updater updater(clock_, config_);
  EXPECT_FALSE(updater.pending());
  serve_feed(R"({"version":" 1.3.0 ","notes":"first"})");
  auto a = updater.check(false);
  EXPECT_EQ(a.kind, "available");
  EXPECT_EQ(a.version, " 1.3.0 ");
  EXPECT_EQ(a.notes, "first");
  EXPECT_EQ(a.current, PARLOWICK_VERSION);
  // The second automatic check makes no request.
  auto requests = [&] {
    std::lock_guard lock(script_->mutex);
    return script_->requested.size();
  };
  auto before = requests();
  EXPECT_EQ(updater.check(false).kind, "skipped");
  EXPECT_EQ(requests(), before);

  serve_feed(R"({"version":"1.2.9","notes":"second"})");
  EXPECT_EQ(updater.check(true).kind, "available");
  serve_feed(R"({"version":")" PARLOWICK_VERSION R"(","notes":"same"})");
  auto same = updater.check(true);
  EXPECT_EQ(same.kind, "uptodate");
  EXPECT_EQ(same.version, PARLOWICK_VERSION);
  EXPECT_EQ(same.notes, "");
  serve_feed(R"({"version":"   "})");
  EXPECT_EQ(updater.check(true).kind, "error");
  serve_feed(std::string(kFeedLimit + 1, ' ') + R"({"version":"9"})");
  EXPECT_EQ(updater.check(true).kind, "error");

  auto p = updater.pending();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, "available");
  EXPECT_EQ(p->version, "1.2.9");
  EXPECT_EQ(p->notes, "second");
}

TEST_F(InstallFlow, ManualCheckLeavesTheAutomaticOneToRun) {
  Updater updater(clock_, config_);
  serve_feed(R"({"version":"1.0"})");
  EXPECT_EQ(updater.check(true).kind, "uptodate");
  EXPECT_EQ(updater.check(false).kind, "uptodate");
  EXPECT_EQ(updater.check(false).kind, "skipped");
  EXPECT_EQ(updater.check(true).kind, "uptodate");
}

TEST_F(InstallFlow, PromptWindowCommands) {
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_TRUE(updater.show_prompt(app));
  auto options = app.shell().created_options("update");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->title, "Parlowick update");
  ASSERT_TRUE(options->position);
  // The headless main window: (100, 100), 652 x 92, scale 1, monitor 1920 x 1080.
  EXPECT_EQ(options->position->first, 100);
  EXPECT_EQ(options->position->second, 200);
  EXPECT_FALSE(options->focused);
  EXPECT_TRUE(options->always_on_top);

  ASSERT_TRUE(updater.show_prompt(app));  // open already: refresh only
  auto events = app.shell().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().target, "*");
  EXPECT_EQ(events.back().event, "update-refresh");
  EXPECT_EQ(events.back().payload, "null");

  updater.skip(app, " 1.3.0\"x ");
  events = app.shell().events();
  EXPECT_EQ(events.back().target, "main");
  EXPECT_EQ(events.back().event, "update-skip");
  EXPECT_EQ(events.back().payload, R"(" 1.3.0\"x ")");
  EXPECT_THAT(app.shell().close_requests(), ElementsAre("update"));
  // The close is carried out by the loop; then a new prompt can be made.
  for (int i = 0; i < 200 && app.window("update"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(app.window("update"));
  updater.later(app);  // nothing to close
  EXPECT_EQ(app.shell().close_requests().size(), 1u);
  ASSERT_TRUE(updater.show_prompt(app));
  updater.later(app);
  EXPECT_EQ(app.shell().close_requests().size(), 2u);
}

// The room below the bar is measured against the monitor's whole height, task bar included.
TEST_F(InstallFlow, PromptPlacementUsesTheWholeMonitorNotItsWorkArea) {
  Updater updater(clock_, config_);
  shell::HeadlessOptions options;
  options.monitor = shell::Rect{{0, 0}, {1920, 440}};    // 100 + 92 + 8 + 170 + 60 = 430 < 440: below
  options.work_area = shell::Rect{{0, 0}, {1920, 420}};  // the work area alone would send it above
  test::ExitTimingApp app(options);
  ASSERT_TRUE(updater.show_prompt(app));
  auto created = app.shell().created_options("update");
  ASSERT_TRUE(created && created->position);
  EXPECT_EQ(created->position->second, 200);
}

// Where that place would put the prompt's frame past the work area, and the bar leaves no room
// above or below it there, it opens beside the bar.
TEST_F(InstallFlow, PromptOpensInTheWorkArea) {
  Updater updater(clock_, config_);
  shell::HeadlessOptions options;
  options.monitor = shell::Rect{{0, 0}, {1920, 440}};
  options.work_area = shell::Rect{{0, 0}, {1920, 380}};  // 200 + 170 + a title bar pass 380
  test::ExitTimingApp app(options);
  ASSERT_TRUE(updater.show_prompt(app));
  auto created = app.shell().created_options("update");
  ASSERT_TRUE(created && created->position);
  EXPECT_EQ(created->position->first, 760);  // 8 right of the bar (100 + 652)
  EXPECT_EQ(created->position->second, 100);
}

TEST_F(InstallFlow, TheSystemsUpdateFolderLiesInThePrivateTemporaryFolder) {
  auto private_dir = platform::private_temp_dir();
  ASSERT_TRUE(private_dir) << private_dir.error();
  EXPECT_EQ(system_config().temp_dir(), private_dir.value());
}

// The names left in the update folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(path_text(entry.path().filename()));
  return names;
}

// What killed downloads left is removed by the updater's first use (the check at start, or an
// install), and nothing else: not the installer and script of a hand-over, not the log, not a
// second instance's download, nothing outside the folder.
TEST_F(InstallFlow, TheFirstUseRemovesWhatKilledDownloadsLeft) {
  const std::string other_instance = partial_download_name(777);
  running_ = {777};
  const std::set<std::string> kept = {"Parlowick_20Setup.exe", "run-update.sh",          "run-update.ps1", "update.log",
                                      other_instance,          "~parlowick-download-12x"};
  const std::set<std::string> stale = {partial_download_name(9001), partial_download_name(4321)};  // 4321: ours
  const fs::path beside = folder().parent_path() / partial_download_name(9001);
  const fs::path target = scratch_.path() / "precious.txt";
  const std::function<void(Updater&)> first_uses[] = {
      [](Updater& u) { (void)u.check(false); },
      [](Updater& u) {
        test::ExitTimingApp app;
        EXPECT_EQ(u.install(app).error(), kNoUpdate);
      },
  };
  for (const auto& first_use : first_uses) {
    for (const fs::path& dir : {folder().parent_path(), folder()}) {
      ASSERT_TRUE(platform::make_private_dir(dir).ok()) << dir;
    }
    for (const auto& name : kept) std::ofstream(folder() / name) << name;
    for (const auto& name : stale) std::ofstream(folder() / name) << "half an installer";
    std::ofstream(beside) << "not in the update folder";
    std::ofstream(target) << "keep";
    std::set<std::string> links;
#ifndef _WIN32
    // A link named like a partial download goes as a link; what it points to stays.
    fs::create_symlink(target, folder() / partial_download_name(9002));
    links.insert(partial_download_name(9002));
#endif
    Updater updater(clock_, config_);
    EXPECT_EQ(names_in(folder()).size(), kept.size() + stale.size() + links.size());  // nothing at construction
    first_use(updater);
    EXPECT_EQ(names_in(folder()), kept);
    for (const auto& name : kept) EXPECT_EQ(read_file(folder() / name), name);
    EXPECT_EQ(read_file(beside), "not in the update folder");
    EXPECT_EQ(read_file(target), "keep");
    fs::remove_all(folder().parent_path());
  }
}

// Holds the installer's download after its first chunk until released.
class HeldDownloads final : public platform::Http {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  };
  HeldDownloads(std::unique_ptr<platform::Http> inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  Result<platform::HttpEnd> exchange(const url::Url& target, const platform::HttpOptions& options,
                                     std::chrono::steady_clock::time_point deadline, const platform::OnHead& on_head,
                                     const platform::OnChunk& on_chunk) override {
    const bool installer = target.serialize(false) == kInstallerUrl;
    std::size_t chunks = 0;
    return inner_->exchange(target, options, deadline, on_head, [&](std::span<const std::uint8_t> chunk) {
      if (installer && chunks++ == 1) {
        std::unique_lock lock(gate_->mutex);
        gate_->reached = true;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [&] { return gate_->released; });
      }
      return on_chunk(chunk);
    });
  }

 private:
  std::unique_ptr<platform::Http> inner_;
  std::shared_ptr<Gate> gate_;
};

// A download in progress keeps its file: this process's own later checks and a second instance
// starting meanwhile leave it alone, and it still becomes the installer.
TEST_F(InstallFlow, ADownloadInProgressKeepsItsFile) {
  const std::string installer = test::pattern_bytes(600);
  serve_feed_for(installer);
  serve(kInstallerUrl, {200, std::nullopt, {installer.substr(0, 200), installer.substr(200)}});
  auto gate = std::make_shared<HeldDownloads::Gate>();
  config_.make_http = [s = script_, gate] {
    return std::make_unique<HeldDownloads>(std::make_unique<platform::fake::FakeHttp>(s), gate);
  };
  running_ = {4321};  // seen from the second instance, the first one runs
  Updater first(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(first.check(true).kind, "available");

  Status installed = fail("not ended");
  std::thread installing([&] { installed = first.install(app); });
  struct Release {
    HeldDownloads::Gate& gate;
    std::thread& thread;
    ~Release() {
      {
        std::lock_guard lock(gate.mutex);
        gate.released = true;
      }
      gate.changed.notify_all();
      if (thread.joinable()) thread.join();
    }
  } release{*gate, installing};
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->reached; })) << "the download never started";
  }
  const fs::path partial = folder() / partial_download_name(4321);
  ASSERT_TRUE(fs::exists(partial));  // Windows lets nobody read it while it is written

  (void)first.check(false);
  Config second_config = config_;
  second_config.process_id = [] { return 5555u; };
  Updater second(clock_, second_config);
  (void)second.check(false);
  EXPECT_TRUE(fs::exists(partial));

  {
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  installing.join();
  EXPECT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(folder() / "Parlowick_20Setup.exe"), installer);
  EXPECT_FALSE(fs::exists(partial));
  if (installed) {
    EXPECT_TRUE(app.wait_for_exit());
  }
}

// The Linux program, run from its package.
class PackageFlow : public InstallFlow {
 protected:
  PackageFlow() {
    config_.platform = UpdatePlatform::Linux;
    config_.executable_path = [] { return fs::path("/usr/lib/parlowick/parlowick"); };
    config_.install_package = packages_.fn();
  }
  void serve_package(const std::string& package, const std::string& url = kPackageUrl) {
    serve(kLinuxFeedUrl, {200,
                          std::nullopt,
                          {nlohmann::json{{"version", "1.3.0"},
                                          {"url", url},
                                          {"size", package.size()},
                                          {"sha256", digest_of(package)},
                                          {"notes", "n"}}
                               .dump()}});
    serve(url, {200, std::nullopt, {package}});
  }
  std::size_t requests() {
    std::lock_guard lock(script_->mutex);
    return script_->requested.size();
  }
};

// Install hands the verified package to the package installer while the program runs, and only
// an installed package ends it, with a script that starts it again and runs nothing downloaded.
TEST_F(PackageFlow, HandsTheVerifiedPackageOverThenRestarts) {
  const std::string package = test::pattern_bytes(2000);
  serve_package(package);
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  EXPECT_EQ(updater.install_note(), "");
  ASSERT_EQ(updater.check(true).kind, "available");
  Status s = updater.install(app);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(app.wait_for_exit());

  const fs::path deb = folder() / "parlowick_1.3.0_amd64.deb";
  EXPECT_EQ(packages_.packages, std::vector<fs::path>{deb});
  EXPECT_EQ(packages_.contents, std::vector<std::string>{package});
  EXPECT_EQ(app.progress().back(), "Installing \u2014 Parlowick will close and reopen by itself.");
  ASSERT_EQ(launches_.scripts, std::vector<fs::path>{folder() / "run-update.sh"});
  const std::string script = read_file(folder() / "run-update.sh");
  EXPECT_THAT(script, ::testing::HasSubstr("while kill -0 4321 "));
  EXPECT_THAT(script, ::testing::HasSubstr("\n'/usr/lib/parlowick/parlowick' </dev/null >/dev/null 2>&1 &\n"));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("deb")));
  EXPECT_THAT(read_file(folder() / "update.log"), ::testing::HasSubstr(" package installer exit code 0\n"));
  EXPECT_TRUE(updater.installing());
}

// A refusal or an error of the package installer is the answer to Install, never a success: no
// restart, no exit, the package gone, and Install can be tried again.
TEST_F(PackageFlow, AFailedHandOverIsTheAnswer) {
  const std::string package = test::pattern_bytes(700);
  serve_package(package);
  struct Row {
    int code;
    std::optional<std::string> start_failure;
    std::string text;
  };
  const Row rows[] = {
      {126, std::nullopt, "Permission to install the update was not given, so it was not installed."},
      {127, std::nullopt, "Permission to install the update was not given, so it was not installed."},
      {100, std::nullopt, "The system's package installer could not install the update, so it was not installed."},
      {1, std::nullopt, "The system's package installer could not install the update, so it was not installed."},
      {0, "No such file or directory (os error 2)",
       "The system's package installer could not install the update, so it was not installed."},
  };
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    packages_.exit_code = row.code;
    packages_.failure = row.start_failure;
    EXPECT_EQ(updater.install(app).error(), row.text);
    EXPECT_FALSE(updater.installing());
    EXPECT_FALSE(fs::exists(folder() / "parlowick_1.3.0_amd64.deb"));
    EXPECT_EQ(packages_.contents.back(), package);
  }
  EXPECT_EQ(packages_.packages.size(), std::size(rows));
  EXPECT_TRUE(launches_.scripts.empty());
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(app.exits().empty());
  const std::string log = read_file(folder() / "update.log");
  EXPECT_THAT(log, ::testing::HasSubstr(" package installer exit code 126\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(" package installer exit code 100\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(" the package installer could not be started: No such file or directory (os error 2)\n"));

  packages_.exit_code = 0;
  packages_.failure.reset();
  ASSERT_TRUE(updater.install(app));
  EXPECT_TRUE(app.wait_for_exit());
}

// Run from anywhere but the package (a build folder), the program offers no Install: it says
// where the update comes from, and an Install asked for anyway downloads nothing.
TEST_F(PackageFlow, ABuildFolderOffersNoInstall) {
  config_.executable_path = [] { return fs::path("/home/ann/parlowick/build/debug/src/parlowick"); };
  serve_package(test::pattern_bytes(100));
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  const std::string note =
      "This copy of Parlowick runs from a build folder, so it cannot install updates itself: get the new version from "
      "https://brindlefox.com/downloads/parlowick/parlowick_1.3.0_amd64.deb.";
  EXPECT_EQ(updater.install_note(), note);
  const auto before = requests();
  EXPECT_EQ(updater.install(app).error(), note);
  EXPECT_EQ(requests(), before);
  EXPECT_TRUE(app.progress().empty());
  EXPECT_TRUE(packages_.packages.empty());
  EXPECT_FALSE(updater.installing());

  // A package elsewhere than on the download host is not named: its folder there is.
  serve_package(test::pattern_bytes(100), "https://elsewhere.example/parlowick_1.3.0_amd64.deb");
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_EQ(updater.install_note(),
            "This copy of Parlowick runs from a build folder, so it cannot install updates itself: get the new version "
            "from https://brindlefox.com/downloads/parlowick/.");

  // Windows installs from wherever it runs, as before.
  config_.platform = UpdatePlatform::Windows;
  EXPECT_EQ(Updater(clock_, config_).install_note(), "");
}

// A Linux feed that names anything but a Debian package (a Windows installer) is not downloaded.
TEST_F(PackageFlow, OnlyDebianPackagesAreDownloaded) {
  for (const std::string& url : {kInstallerUrl, std::string("https://brindlefox.com/downloads/parlowick/setup.exe"),
                                std::string("https://brindlefox.com/downloads/parlowick/.deb"),
                                std::string("https://brindlefox.com/downloads/parlowick/parlowick.deb/")}) {
    SCOPED_TRACE(url);
    serve_package(test::pattern_bytes(100), url);
    Updater updater(clock_, config_);
    test::ExitTimingApp app;
    ASSERT_EQ(updater.check(true).kind, "available");
    const auto before = requests();
    EXPECT_EQ(updater.install(app).error(), kIncomplete);
    EXPECT_EQ(requests(), before);
    EXPECT_TRUE(packages_.packages.empty());
  }
}

TEST(ProcessRunning, TellsRunningProcessesFromEndedOnes) {
  EXPECT_TRUE(platform::process_running(platform::current_process_id()));
  EXPECT_FALSE(platform::process_running(0));
#ifndef _WIN32
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(platform::process_running(static_cast<std::uint32_t>(child)));
#endif
}

#ifndef _WIN32
// Another local user may prepare the update folders before us, open to all or as links, with
// links named like our files that point at this user's own files.
TEST_F(InstallFlow, RefusesUpdateFoldersThatAreNotOursAlone) {
  constexpr uid_t kOther = 54321;
  const fs::path precious = scratch_.path() / "precious.txt";
  const auto plant = [&](const fs::path& dir, uid_t owner, mode_t mode) {
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    ASSERT_EQ(::lchown(dir.c_str(), owner, owner), 0);
  };
  const fs::path top = folder().parent_path();
  const auto plant_links = [&](uid_t owner) {
    for (const char* name : {"run-update.sh", "Parlowick_20Setup.exe"}) {
      fs::create_symlink(precious, folder() / name);
      ASSERT_EQ(::lchown((folder() / name).c_str(), owner, owner), 0);
    }
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the top folder is another user's",
       [&] {
         plant(top, kOther, 0777);
         plant(folder(), kOther, 0777);
         plant_links(kOther);
       }},
      {"the inner folder is another user's",
       [&] {
         plant(top, geteuid(), 0700);
         plant(folder(), kOther, 0777);
         plant_links(kOther);
       }},
      {"the top folder is open to all", [&] { plant(top, geteuid(), 0777); }},
      {"the top folder is a link",
       [&] {
         plant(scratch_.path() / "elsewhere", geteuid(), 0700);
         fs::create_directory_symlink(scratch_.path() / "elsewhere", top);
       }},
      {"the inner folder is a link",
       [&] {
         plant(top, geteuid(), 0700);
         plant(scratch_.path() / "elsewhere", geteuid(), 0700);
         fs::create_directory_symlink(scratch_.path() / "elsewhere", folder());
       }},
  };
  if (::lchown(scratch_.path().c_str(), kOther, kOther) != 0) GTEST_SKIP() << "files cannot be given away here";
  ASSERT_EQ(::lchown(scratch_.path().c_str(), geteuid(), getegid()), 0);

  const std::string installer = test::pattern_bytes(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top);
    fs::remove_all(scratch_.path() / "elsewhere");
    { std::ofstream(precious) << "keep"; }
    c.arrange();
    serve_feed_for(installer);
    serve(kInstallerUrl, {200, std::nullopt, {installer}});
    launches_.scripts.clear();
    Updater updater(clock_, config_);
    test::ExitTimingApp app;
    ASSERT_EQ(updater.check(true).kind, "available");
    Status s = updater.install(app);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error(), ::testing::HasSubstr("is not private to this user"));
    EXPECT_TRUE(launches_.scripts.empty());
    EXPECT_FALSE(updater.installing());
    EXPECT_EQ(read_file(precious), "keep");
  }
}

// Links left in our own folders are replaced, never written through; what is handed over is the
// file just written, ours alone.
TEST_F(InstallFlow, WritesNewFilesInPlaceOfLinksNamedLikeOurs) {
  config_.platform = UpdatePlatform::Linux;
  config_.executable_path = [] { return fs::path("/usr/lib/parlowick/parlowick"); };
  config_.install_package = packages_.fn();
  const fs::path precious = scratch_.path() / "precious.txt";
  { std::ofstream(precious) << "keep"; }
  fs::create_directories(folder());
  fs::permissions(folder().parent_path(), fs::perms::owner_all);
  fs::permissions(folder(), fs::perms::owner_all);
  for (const char* name : {"run-update.sh", "parlowick_1.3.0_amd64.deb"}) fs::create_symlink(precious, folder() / name);

  const std::string installer = test::pattern_bytes(300);
  serve(kLinuxFeedUrl, {200,
                        std::nullopt,
                        {nlohmann::json{{"version", "1.3.0"},
                                        {"url", kPackageUrl},
                                        {"size", installer.size()},
                                        {"sha256", digest_of(installer)}}
                             .dump()}});
  serve(kPackageUrl, {200, std::nullopt, {installer}});
  Updater updater(clock_, config_);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  Status s = updater.install(app);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(app.wait_for_exit());
  EXPECT_EQ(read_file(precious), "keep");

  const fs::path script = folder() / "run-update.sh";
  const fs::path package = folder() / "parlowick_1.3.0_amd64.deb";
  ASSERT_EQ(launches_.scripts, std::vector<fs::path>{script});
  ASSERT_EQ(packages_.packages, std::vector<fs::path>{package});
  EXPECT_EQ(packages_.contents[0], installer);
  // Nothing downloaded is ever run: the package is not executable.
  const struct {
    fs::path path;
    mode_t mode;
    std::string bytes;
  } written[] = {{script, 0600, read_file(script)}, {package, 0600, installer}};
  for (const auto& w : written) {
    struct stat st {};
    ASSERT_EQ(::lstat(w.path.c_str(), &st), 0) << w.path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << w.path;
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
    EXPECT_EQ(read_file(w.path), w.bytes);
  }
  EXPECT_NE(read_file(script).find("log="), std::string::npos);
}
#endif

}  // namespace
}  // namespace parlowick::updater
