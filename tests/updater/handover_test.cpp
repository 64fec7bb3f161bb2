// The Linux hand-over really runs: the program (a stand-in, run from its package) downloads and
// verifies the package, hands it to the consent tool found on PATH (a stand-in for pkexec that
// records its arguments and the package it was given, then succeeds or fails), and either ends
// and is started again by the restart script, or answers the failure and goes on running.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "updater/updater_fixture.hpp"

extern char** environ;

namespace parlowick {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto end = s.find('\n', start);
    out.push_back(s.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

struct Ending {
  int consent_exit;
  bool restarted;
  std::string failure;  // what Install answered; empty on success
  std::string installer_says;
};

class HandOver : public ::testing::TestWithParam<Ending> {};

TEST_P(HandOver, ThroughTheConsentTool) {
  const Ending& ending = GetParam();
  test::ScratchDir dir("handover");
  const fs::path temp = dir.path() / "it's temp";  // a quote in the path must survive the script
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(temp);
  fs::create_directories(bin);
  const fs::path package = dir.path() / "package.deb";
  const std::string package_bytes = "!<arch>\ndebian-binary   a package, as far as this test goes\n";
  std::ofstream(package, std::ios::binary) << package_bytes;
  const fs::path record = dir.path() / "consent-record.txt";
  const fs::path handed = dir.path() / "consent-package.deb";
  const fs::path marker = dir.path() / "restarted.txt";
  const fs::path pidfile = dir.path() / "standin.pid";
  const fs::path result = dir.path() / "result.txt";
  const fs::path consent = bin / "pkexec";
  std::ofstream(consent) << "#!/bin/sh\n"
                            "pid=$(cat \"$PARLOWICK_STANDIN_PIDFILE\")\n"
                            "if kill -0 \"$pid\" 2>/dev/null; then state=alive; else state=gone; fi\n"
                            "printf '%s\\n' \"$state\" \"$#\" \"$@\" > \"$PARLOWICK_CONSENT_RECORD\"\n"
                            "for last; do :; done\n"
                            "cp \"$last\" \"$PARLOWICK_CONSENT_HANDED\"\n"
                            "echo \"$PARLOWICK_INSTALLER_SAYS\" >&2\n"
                            "exit \"$PARLOWICK_CONSENT_EXIT\"\n";
  fs::permissions(consent, fs::perms::owner_all);

  std::vector<std::string> env_store = {"PARLOWICK_STANDIN_PIDFILE=" + pidfile.string(),
                                        "PARLOWICK_CONSENT_RECORD=" + record.string(),
                                        "PARLOWICK_CONSENT_HANDED=" + handed.string(),
                                        "PARLOWICK_CONSENT_EXIT=" + std::to_string(ending.consent_exit),
                                        "PARLOWICK_INSTALLER_SAYS=" + ending.installer_says,
                                        "PARLOWICK_STANDIN_MARKER=" + marker.string(),
                                        "PARLOWICK_STANDIN_RESULT=" + result.string()};
  const char* path = std::getenv("PATH");
  env_store.push_back("PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("PATH=")) env_store.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = {HANDOVER_STANDIN, "install", temp.string(), package.string()};
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, HANDOVER_STANDIN, nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // reaped at once, so the script sees it gone
  ASSERT_TRUE(WIFEXITED(status));

  // The consent tool was asked while the program ran, with the verified package as an argument
  // of its own.
  const fs::path folder = temp / "BrindlefoxUpdates" / "parlowick";
  const fs::path downloaded = folder / "parlowick_9.0.0_amd64.deb";
  EXPECT_THAT(lines_of(slurp(record)),
              ElementsAre("alive", "4", "/usr/bin/apt-get", "install", "-y", downloaded.string()));
  EXPECT_EQ(slurp(handed), package_bytes);

  std::vector<std::string> log;
  if (ending.restarted) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(result);
    // The marker exists a moment before its line is in it: wait for the whole line.
    for (int i = 0; i < 300 && slurp(marker).find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(marker)) << "the program was not started again";
    EXPECT_THAT(slurp(marker), ::testing::StartsWith("restarted "));
    // The log's last entry is written just after the restart; give it a moment.
    for (int i = 0; i < 100; ++i) {
      log = lines_of(slurp(folder / "update.log"));
      if (log.size() >= 5) break;
      std::this_thread::sleep_for(20ms);
    }
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(slurp(result), ending.failure);
    EXPECT_FALSE(fs::exists(folder / "run-update.sh"));
    EXPECT_FALSE(fs::exists(downloaded));
    log = lines_of(slurp(folder / "update.log"));
  }

  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} )");
  ASSERT_GE(log.size(), 3u);
  EXPECT_TRUE(std::regex_search(log[0], stamp)) << log[0];
  EXPECT_THAT(log[0], ::testing::EndsWith(" handing " + downloaded.string() + " to the package installer"));
  EXPECT_EQ(log[1], ending.installer_says);  // what the installer wrote
  EXPECT_TRUE(std::regex_search(log[2], stamp)) << log[2];
  EXPECT_THAT(log[2], ::testing::EndsWith(" package installer exit code " + std::to_string(ending.consent_exit)));
  if (ending.restarted) {
    ASSERT_EQ(log.size(), 5u);
    EXPECT_THAT(log[3],
                ::testing::EndsWith(" helper started; waiting for Parlowick (PID " + std::to_string(pid) + ") to close"));
    EXPECT_THAT(log[4], ::testing::EndsWith(" started Parlowick again"));
  } else {
    EXPECT_EQ(log.size(), 3u);
    EXPECT_FALSE(fs::exists(marker));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HandOver,
    ::testing::Values(Ending{0, true, "", "Setting up parlowick (9.0.0) ..."},
                      Ending{126, false, "Permission to install the update was not given, so it was not installed.",
                             "Error executing command as another user: Request dismissed"},
                      Ending{100, false,
                             "The system's package installer could not install the update, so it was not installed.",
                             "E: Unable to locate package"}),
    [](const auto& row) { return "ConsentToolExits" + std::to_string(row.param.consent_exit); });

}  // namespace
}  // namespace parlowick
