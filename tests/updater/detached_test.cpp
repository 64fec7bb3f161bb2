// Starting a program that outlives us, and the process facts the hand-over writes into its script.

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/detached.hpp"
#include "updater/updater_fixture.hpp"

namespace parlowick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string wait_for_file(const fs::path& p) {
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string s = out.str();
    if (s.find('\n') != std::string::npos) return s;
    std::this_thread::sleep_for(25ms);
  }
  return {};
}

TEST(Detached, StartsAProgramWithItsArgumentsAndDoesNotWait) {
  test::ScratchDir dir("detached");
#ifdef _WIN32
  // cmd reads its own command line without the usual quoting rules: keep blanks and quotes out.
  const fs::path out = dir.path() / "out.txt";
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  const fs::path cmd = fs::path(std::wstring(system, n)) / L"cmd.exe";
  Status s = platform::start_detached(cmd, {L"/c", L"echo", L"started>" + out.wstring()});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(wait_for_file(out).substr(0, 7), "started");
  EXPECT_EQ(platform::powershell_path(), fs::path(std::wstring(system, n)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
#else
  const fs::path out = dir.path() / "out put.txt";
  Status s = platform::start_detached("/bin/sh", {"-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh", "it's one argument", out.string()});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(wait_for_file(out), "it's one argument\n");
  EXPECT_TRUE(platform::powershell_path().empty());
#endif
  EXPECT_NE(platform::current_process_id(), 0u);
}

TEST(Detached, AMissingProgramFailsAtOnceWithTheSystemsText) {
  test::ScratchDir dir("detached-missing");
  Status s = platform::start_detached(dir.path() / "no-such-program", {});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
}

}  // namespace
}  // namespace parlowick
