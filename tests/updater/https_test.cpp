// The updater against a loopback HTTPS server with a certificate authority made for the run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/fake/fake_clock.hpp"
#include "platform/sha256.hpp"
#include "updater/loopback_server.hpp"
#include "updater/updater_fixture.hpp"

namespace parlowick::updater {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::digest_of;

class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_dir_ = new test::ScratchDir("pki");
    auto pki = test::make_test_pki(pki_dir_->path());
    ASSERT_TRUE(pki) << "the openssl command could not make the test certificates";
    pki_ = new test::TestPki(*pki);
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete pki_dir_;
  }

  void SetUp() override {
    ASSERT_NE(pki_, nullptr);
    server_ = std::make_unique<test::LoopbackServer>(pki_);
    *temp_ = scratch_.path();
  }

  std::string origin() const { return server_->origin("localhost"); }
  Config config() {
    Config c;
    c.download_host = "localhost";
    c.ca_file = pki_->ca_file;
    c.env = test::env_of({{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", origin() + "/latest.json"}});
    c.temp_dir = [t = temp_] { return *t; };
    // Run from the package: the Linux hand-over, with a stand-in for the package installer.
    c.executable_path = [] { return fs::path("/opt/parlowick/parlowick"); };
    c.package_program_path = "/opt/parlowick/parlowick";
    c.install_package = packages_.fn();
    c.launch = launches_.fn();
    c.exit_delay = 50ms;
    return system_config(c);
  }
  void serve_feed(const std::string& installer_url, std::uint64_t size, const std::string& sha) {
    server_->route(
        "/latest.json",
        {200,
         {},
         nlohmann::json{
             {"version", "1.3.0"}, {"url", installer_url}, {"size", size}, {"sha256", sha}, {"notes", "Faster."}}
             .dump()});
  }
  fs::path folder() const { return *temp_ / "BrindlefoxUpdates" / "parlowick"; }

  static test::ScratchDir* pki_dir_;
  static test::TestPki* pki_;
  test::ScratchDir scratch_{"https"};
  std::shared_ptr<fs::path> temp_ = std::make_shared<fs::path>();
  std::unique_ptr<test::LoopbackServer> server_;
  test::LaunchRecorder launches_;
  test::PackageRecorder packages_;
  platform::fake::FakeClock clock_;  // outlives every exit thread of a test
};
test::ScratchDir* Https::pki_dir_ = nullptr;
test::TestPki* Https::pki_ = nullptr;

TEST_F(Https, CheckSequence) {
  Updater updater(clock_, config());
  // A first automatic check that fails still uses up the automatic check.
  EXPECT_EQ(updater.check(false).kind, "error");  // nothing served yet: 404
  EXPECT_EQ(updater.check(false).kind, "skipped");
  EXPECT_EQ(server_->requests().size(), 1u);

  server_->route("/latest.json", {200, {}, "{\"version\":\"1.3.0\",\"notes\":\"Faster.\"}\n"});
  auto a = updater.check(true);
  EXPECT_EQ(a.kind, "available");
  EXPECT_EQ(a.version, "1.3.0");
  EXPECT_EQ(a.notes, "Faster.");
  EXPECT_EQ(server_->requests().back().user_agent, "Parlowick/" PARLOWICK_VERSION " (Linux)");

  const std::pair<test::Route, std::string> rows[] = {
      {test::Route{200, {}, R"({"version":")" PARLOWICK_VERSION R"(","notes":"x"})"}, "uptodate"},
      {test::Route{404, {}, R"({"version":"9.0.0"})"}, "error"},
      {test::Route{500, {}, R"({"version":"9.0.0"})"}, "error"},
      {test::Route{200, {}, R"({"version":"9.0.0"} {"version":"9.0.0"})"}, "error"},
      {test::Route{200, {}, R"({"notes":"no version"})"}, "error"},
      {test::Route{200, {}, ""}, "error"},
      {test::Route{302, {{"Location", "/moved/feed.json"}}, ""}, "redirect"},
  };
  server_->route("/moved/feed.json", {200, {}, R"({"version":"1.2.10","notes":"moved"})", true, 5});
  for (const auto& [route, kind] : rows) {
    server_->route("/latest.json", route);
    auto answer = updater.check(true);
    if (kind == "redirect") {
      EXPECT_EQ(answer.kind, "available");
      EXPECT_EQ(answer.version, "1.2.10");
    } else {
      EXPECT_EQ(answer.kind, kind) << route.body;
    }
  }
  // The pending record is the last newer one; failures and older feeds left it alone.
  auto p = updater.pending();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->version, "1.2.10");
  EXPECT_EQ(p->notes, "moved");
}

TEST_F(Https, CertificatesAreAlwaysVerified) {
  server_->route("/latest.json", {200, {}, R"({"version":"9.0.0"})"});
  Config c = config();
  c.ca_file.reset();  // the system's roots do not know the test authority
  Updater updater(clock_, c);
  EXPECT_EQ(updater.check(true).kind, "error");
  // The certificate names localhost and 127.0.0.1, not other names for the same server.
  Config wrong_name = config();
  wrong_name.env =
      test::env_of({{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", server_->origin("127.0.0.2") + "/latest.json"}});
  EXPECT_EQ(Updater(clock_, wrong_name).check(true).kind, "error");
  EXPECT_EQ(Updater(clock_, config()).check(true).kind, "available");
}

TEST_F(Https, FullInstallPath) {
  const std::string installer = test::pattern_bytes(300 * 1024);
  serve_feed(origin() + "/files/parlowick_1.3.0_amd64.deb", installer.size(), digest_of(installer));
  server_->route("/files/parlowick_1.3.0_amd64.deb", {200, {}, installer, true, 8 * 1024, 2});
  Config c = config();
  c.exit_delay = Config{}.exit_delay;  // the real 800 ms, on fake time
  clock_.hold_sleeps();
  Updater updater(clock_, c);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");

  const auto seen = clock_.waits_begun();
  Status s = updater.install(app);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(clock_.await_wait(seen));
  EXPECT_TRUE(app.exits().empty());
  clock_.advance(800ms);

  auto texts = app.progress();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "Downloading the update\u2026");
  EXPECT_EQ(texts.back(), "Installing \u2014 Parlowick will close and reopen by itself.");
  EXPECT_EQ(texts[texts.size() - 2], "Downloading the update\u2026 100%");
  int last = -1;
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
    const std::string prefix = "Downloading the update\u2026 ";
    ASSERT_EQ(texts[i].rfind(prefix, 0), 0u) << texts[i];
    int pct = std::stoi(texts[i].substr(prefix.size()));
    EXPECT_EQ(pct % 5, 0);
    EXPECT_GT(pct, last);
    last = pct;
  }

  std::ifstream in(folder() / "parlowick_1.3.0_amd64.deb", std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), installer);
  // The verified package went to the package installer, then the restart script was started.
  ASSERT_EQ(packages_.packages, std::vector<fs::path>{folder() / "parlowick_1.3.0_amd64.deb"});
  EXPECT_EQ(packages_.contents[0], installer);
  ASSERT_EQ(launches_.scripts.size(), 1u);
  EXPECT_EQ(launches_.scripts[0], folder() / "run-update.sh");
  std::ifstream script_in(folder() / "run-update.sh", std::ios::binary);
  std::ostringstream script;
  script << script_in.rdbuf();
  EXPECT_THAT(script.str(), HasSubstr("'/opt/parlowick/parlowick' </dev/null"));
  EXPECT_THAT(script.str(), ::testing::Not(HasSubstr(".deb")));  // it runs nothing downloaded

  ASSERT_TRUE(app.wait_for_exit());
  auto exits = app.exits();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].code, 0);
  EXPECT_EQ(clock_.sleeps(), std::vector<platform::Duration>{800ms});
}

TEST_F(Https, EveryFailureThenASuccessfulRetry) {
  const std::string installer = test::pattern_bytes(64 * 1024);
  const std::string sha = digest_of(installer);
  std::string flipped = installer;
  flipped[40000] = static_cast<char>(flipped[40000] ^ 0x01);
  const std::string path = "/files/setup.deb";

  struct Row {
    std::string name;
    std::function<void()> arrange;
    std::string text;  // empty: any operating-system text
    bool stale_file = false;
    bool handed_over = false;  // the package installer was asked, and failed
  };
  const std::string good_url = origin() + path;
  const Row rows[] = {
      {"untrusted", [&] { serve_feed(server_->origin("127.0.0.1") + path, installer.size(), sha); },
       untrusted_text("localhost")},
      {"incomplete", [&] { serve_feed(good_url, installer.size(), ""); }, std::string(kIncomplete)},
      {"offline", [&] { serve_feed(good_url, installer.size(), sha); }, std::string(kOffline), true},
      {"one byte too many",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer + "X", true, 4096});
       },
       std::string(kMismatch)},
      {"one byte too few",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer.substr(0, installer.size() - 1)});
       },
       std::string(kMismatch)},
      {"one byte flipped",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, flipped});
       },
       std::string(kMismatch)},
      {"folder cannot be made",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer});
         std::ofstream(scratch_.path() / "a-file") << "x";
         *temp_ = scratch_.path() / "a-file";
       },
       ""},
      {"consent refused",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer});
         packages_.exit_code = kConsentDismissed;
       },
       "Permission to install the update was not given, so it was not installed.", false, true},
      {"no consent to be had",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer});
         packages_.exit_code = kConsentNotObtained;
       },
       "Permission to install the update was not given, so it was not installed.", false, true},
      {"package installer error",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer});
         packages_.exit_code = 100;
       },
       "The system's package installer could not install the update, so it was not installed.", false, true},
      {"package installer missing",
       [&] {
         serve_feed(good_url, installer.size(), sha);
         server_->route(path, {200, {}, installer});
         packages_.failure = "pkexec was not found";
       },
       "The system's package installer could not install the update, so it was not installed.", false, true},
      {"a Windows installer",
       [&] {
         serve_feed(origin() + "/files/setup.exe", installer.size(), sha);
         server_->route("/files/setup.exe", {200, {}, installer});
       },
       std::string(kIncomplete)},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path row_temp = scratch_.path() / ("row" + std::to_string(index++));
    *temp_ = row_temp;
    launches_.scripts.clear();
    packages_.packages.clear();
    packages_.exit_code = 0;
    packages_.failure.reset();
    server_->route(path, {404, {}, ""});
    row.arrange();
    if (row.stale_file) {
      // As an earlier attempt left them: private folders with the file inside.
      fs::create_directories(folder());
      fs::permissions(folder().parent_path(), fs::perms::owner_all);
      fs::permissions(folder(), fs::perms::owner_all);
      std::ofstream(folder() / "setup.deb") << "from an earlier attempt";
    }
    Updater updater(clock_, config());
    test::ExitTimingApp app;
    const std::size_t server_requests_before = server_->requests().size();
    ASSERT_EQ(updater.check(true).kind, "available");
    Status failed = updater.install(app);
    ASSERT_FALSE(failed);
    if (row.text.empty()) {
      EXPECT_THAT(failed.error(), HasSubstr("(os error "));
    } else {
      EXPECT_EQ(failed.error(), row.text);
    }
    EXPECT_FALSE(updater.installing());
    EXPECT_FALSE(fs::exists(folder() / "setup.deb"));
    EXPECT_TRUE(launches_.scripts.empty());
    EXPECT_TRUE(app.exits().empty());
    EXPECT_EQ(packages_.packages.size(), row.handed_over ? 1u : 0u);
    auto texts = app.progress();
    if (row.name == "untrusted" || row.name == "incomplete" || row.name.starts_with("folder") ||
        row.name == "a Windows installer") {
      EXPECT_TRUE(texts.empty());
      EXPECT_EQ(server_->requests().size(), server_requests_before + 1);  // the feed alone
    } else if (row.handed_over) {
      // The installing text went out before the hand-over; the failure follows it.
      EXPECT_EQ(texts.back(), "Installing \u2014 Parlowick will close and reopen by itself.");
    } else {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.front(), "Downloading the update\u2026");
    }

    // Put things right; the same updater installs.
    *temp_ = row_temp;
    serve_feed(good_url, installer.size(), sha);
    server_->route(path, {200, {}, installer, true, 4096});
    packages_.exit_code = 0;
    packages_.failure.reset();
    ASSERT_EQ(updater.check(true).kind, "available");
    Status retried = updater.install(app);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(launches_.scripts.size(), 1u);
    EXPECT_TRUE(app.wait_for_exit());
  }
}

TEST_F(Https, OverSizeStreamIsStoppedEarly) {
  serve_feed(origin() + "/endless.deb", 100000, std::string(64, 'a'));
  server_->route("/endless.deb", {200, {}, "", true, 16 * 1024, 0, std::nullopt, true});
  Updater updater(clock_, config());
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  EXPECT_EQ(updater.install(app).error(), kMismatch);
  // Give the server's writer time to see the closed connection, then look at what it sent.
  std::uint64_t sent = 0;
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(20ms);
    sent = server_->bytes_sent("/endless.deb");
  }
  EXPECT_LT(sent, 32u * 1024 * 1024);
  EXPECT_FALSE(fs::exists(folder() / "endless.deb"));
}

TEST_F(Https, StalledServerHitsTheTotalTimeOut) {
  const std::string installer = test::pattern_bytes(50000);
  serve_feed(origin() + "/slow.deb", installer.size(), digest_of(installer));
  server_->route("/slow.deb", {200, {}, installer, false, 1000, 0, 5000});
  Config c = config();
  c.download_timeout = 1500ms;
  Updater updater(clock_, c);
  test::ExitTimingApp app;
  ASSERT_EQ(updater.check(true).kind, "available");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(updater.install(app).error(), kOffline);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 30s);
  EXPECT_FALSE(fs::exists(folder() / "slow.deb"));
  EXPECT_EQ(app.progress().back(), "Downloading the update\u2026 10%");

  // The feed has its own, shorter bound.
  server_->route("/latest.json", {200, {}, R"({"version":"9.0.0"})", false, 5, 0, 3});
  Config feed_config = config();
  feed_config.check_timeout = 1000ms;
  EXPECT_EQ(Updater(clock_, feed_config).check(true).kind, "error");
}

}  // namespace
}  // namespace parlowick::updater
