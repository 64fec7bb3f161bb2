// The program as a window program: started the way Explorer starts it, it gets no console (whose
// closing would end the bar), and what it writes to its standard error lands in its log file in
// the data folder; started from a prompt, it prints into the prompt's console without joining it.
// Given a runtime folder that is not there, the program tells the user so (a message box, lines on
// its standard error) and ends: a start that prints for sure.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/win32/win32_shell.hpp"
#include "shell/win32_program.hpp"

namespace parlowick::shell::win32 {
namespace {

namespace fs = std::filesystem;

// Printed with the missing-runtime message, whatever the lookup tried.
constexpr std::string_view kRuntimeAddress = "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Report {
  std::map<std::string, std::string> values;
  std::string screen;
  std::string raw;
};

// Starts the program through the window launcher and reads its report.
Report launch(bool console) {
  const fs::path report_file =
      platform::temp_dir() / ("parlowick-gui-launch-" + std::to_string(GetCurrentProcessId()) + ".txt");
  std::wstring command = L"\"" + windows_path(GUI_LAUNCHER) + L"\" \"" + windows_path(PARLOWICK_PROGRAM) + L"\" \"" +
                         report_file.wstring() + L"\"" + (console ? L" console" : L"");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Report report;
  // Detached, like Explorer: no console of ours for the launcher to share.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    report.raw = "the launcher did not start: " + platform::win::last_error_text();
    return report;
  }
  if (WaitForSingleObject(pi.hProcess, 100000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  report.raw = read_all(report_file);
  std::error_code ec;
  fs::remove(report_file, ec);
  std::istringstream lines(report.raw);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (line.substr(0, eq) == "screen") {
      report.screen = report.raw.substr(report.raw.find("screen=") + 7);
      break;
    }
    report.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

class WindowProgram : public testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder that is not there, whatever other tests registered: the program ends with
    // its message.
    const auto missing = platform::temp_dir() / ("parlowick-no-runtime-" + std::to_string(GetCurrentProcessId()));
    SetEnvironmentVariableW(L"PARLOWICK_WEBVIEW2_FOLDER", missing.wstring().c_str());
    auto data = windows_app_data_dir();
    ASSERT_TRUE(data.ok()) << data.error();
    log_ = *data / L"parlowick.log";
    std::error_code ec;
    const auto size = fs::file_size(log_, ec);
    before_ = ec ? 0 : size;
  }
  // What the log gained since the test began (all of it, when it was cut down meanwhile).
  std::string log_added() const {
    const std::string text = read_all(log_);
    return text.size() >= before_ ? text.substr(before_) : text;
  }

  fs::path log_;
  std::uintmax_t before_ = 0;
};

TEST_F(WindowProgram, StartedLikeFromExplorerItHasNoConsoleAndLogsItsErrors) {
  const Report report = launch(false);
  ASSERT_EQ(report.values.count("error"), 0u) << report.raw;
  ASSERT_EQ(report.values.count("box"), 1u) << report.raw;
  EXPECT_EQ(report.values.at("box"), "1") << "the program showed no message box: " << report.raw;
  EXPECT_EQ(report.values.at("has_console"), "0") << "the program was given a console";
  EXPECT_EQ(report.values.at("console_hosts"), "0") << "a console host was started for the program";
  EXPECT_NE(report.values.at("exit"), "0") << report.raw;
  EXPECT_NE(report.values.at("exit"), "none") << report.raw;

  // What it wrote to its standard error, which went nowhere else.
  const std::string added = log_added();
  EXPECT_NE(added.find("parlowick: "), std::string::npos) << added;
  EXPECT_NE(added.find(kRuntimeAddress), std::string::npos) << added;
  std::error_code ec;
  EXPECT_LE(fs::file_size(log_, ec), 256u * 1024u);
}

TEST_F(WindowProgram, StartedFromAPromptItPrintsThereWithoutJoiningItsConsole) {
  const Report report = launch(true);
  ASSERT_EQ(report.values.count("error"), 0u) << report.raw;
  ASSERT_EQ(report.values.count("box"), 1u) << report.raw;
  EXPECT_EQ(report.values.at("box"), "1") << report.raw;
  // Attached, it would end when the prompt's window closes or hears Ctrl+C.
  EXPECT_EQ(report.values.at("on_our_console"), "0") << "the program stays attached to the prompt's console";
  EXPECT_EQ(report.values.at("console_hosts"), "0");
  EXPECT_NE(report.screen.find(kRuntimeAddress), std::string::npos) << "the prompt shows:\n" << report.screen;
  EXPECT_NE(log_added().find(kRuntimeAddress), std::string::npos);
}

// The application manifest in the program file declares Windows 10 and 11, beside its dependency
// on the common controls 6.
TEST(ProgramFile, ItsManifestDeclaresWindows10And11) {
  HMODULE file = LoadLibraryExW(windows_path(PARLOWICK_PROGRAM).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(file, nullptr) << platform::win::last_error_text();
  HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  HGLOBAL loaded = found ? LoadResource(file, found) : nullptr;
  ASSERT_NE(loaded, nullptr) << "no application manifest";
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(file, found));
  FreeLibrary(file);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("urn:schemas-microsoft-com:compatibility.v1"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace parlowick::shell::win32
