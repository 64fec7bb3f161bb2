// The hand-over really runs: the program (a stand-in) installs and ends itself, the helper script
// waits for it, runs the installer with its arguments, logs each step and starts the program again.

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

TEST(HandOver, ScriptWaitsRunsTheInstallerAndRestartsTheProgram) {
  test::ScratchDir dir("handover");
  const fs::path temp = dir.path() / "it's temp";  // a quote in the path must survive the script
  fs::create_directories(temp);
  const fs::path installer = dir.path() / "fake-installer.sh";
  const fs::path record = dir.path() / "installer-record.txt";
  const fs::path marker = dir.path() / "restarted.txt";
  const fs::path pidfile = dir.path() / "standin.pid";
  std::ofstream(installer) << "#!/bin/sh\n"
                              "pid=$(cat \"$PARLOWICK_STANDIN_PIDFILE\")\n"
                              "if kill -0 \"$pid\" 2>/dev/null; then state=alive; else state=gone; fi\n"
                              "printf '%s\\n' \"$state\" \"$#\" \"$@\" > \"$PARLOWICK_INSTALLER_RECORD\"\n"
                              "exit 3\n";

  const std::string args = R"( /S "/D=C:\My Apps" it's $(touch nope) )";
  std::vector<std::string> env_store = {"PARLOWICK_STANDIN_PIDFILE=" + pidfile.string(),
                                        "PARLOWICK_INSTALLER_RECORD=" + record.string(),
                                        "PARLOWICK_STANDIN_MARKER=" + marker.string()};
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = {HANDOVER_STANDIN, "install", temp.string(), installer.string(), args};
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, HANDOVER_STANDIN, nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // reaped at once, so the script sees it gone
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The script's work: installer, one second's pause, restart.
  // The marker exists a moment before its line is in it: wait for the whole line.
  for (int i = 0; i < 300 && slurp(marker).find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(marker)) << "the program was not started again";
  EXPECT_THAT(slurp(marker), ::testing::StartsWith("restarted "));

  EXPECT_THAT(lines_of(slurp(record)), ElementsAre("gone", "5", "/S", "/D=C:\\My Apps", "it's", "$(touch", "nope)"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "nope"));

  const fs::path folder = temp / "BrindlefoxUpdates" / "parlowick";
  // The log's last entry is written just after the restart; give it a moment.
  std::vector<std::string> log;
  for (int i = 0; i < 100; ++i) {
    log = lines_of(slurp(folder / "update.log"));
    if (log.size() >= 4) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(log.size(), 4u);
  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} )");
  for (const auto& line : log) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  EXPECT_THAT(log[0],
              ::testing::EndsWith(" helper started; waiting for Parlowick (PID " + std::to_string(pid) + ") to close"));
  EXPECT_THAT(log[1], ::testing::EndsWith(" running the installer quietly (" + args + ")"));
  EXPECT_THAT(log[2], ::testing::EndsWith(" installer exit code 3"));
  EXPECT_THAT(log[3], ::testing::EndsWith(" started Parlowick again"));
  EXPECT_TRUE(fs::exists(folder / "setup.sh"));
  EXPECT_TRUE(fs::exists(folder / "run-update.sh"));
}

}  // namespace
}  // namespace parlowick
