// The program itself on the stand-in WebView2 runtime (fake_webview2.cpp as a fixed-version
// runtime folder): its window "main" comes up, the stand-in page asks for the dictation helper,
// and when the user closes the window the program ends with code 0 and takes its helper with it.
// And the icon group the program file holds (Wine answers no other process's WM_GETICON, so the
// windows' icons are checked in the shell's own test, whose program holds the same icon).

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/win32_program.hpp"
#include "support/wait.hpp"

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using win32::Program;
using win32::windows_path;

using testing::wait_until;

struct Search {
  DWORD pid;
  HWND found = nullptr;
};

// The program's window "main": our window class, the product's title, the program's process.
HWND main_window(DWORD pid) {
  Search search{pid};
  EnumWindows(
      +[](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {}, title[64] = {};
        GetClassNameW(hwnd, cls, 64);
        GetWindowTextW(hwnd, title, 64);
        if (owner == s->pid && std::wstring(cls) == L"ParlowickWindow" && std::wstring(title) == L"Parlowick") {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The id of the program's dictation helper child, or 0.
DWORD helper_of(DWORD parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && lstrcmpiW(entry.szExeFile, L"WindowsDictation.exe") == 0) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  return found;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProgramOnStandInRuntime, ClosingTheBarEndsTheProgramCleanlyWithItsHelper) {
  SetEnvironmentVariableW(L"PARLOWICK_WEBVIEW2_FOLDER", windows_path(PARLOWICK_FAKE_RUNTIME).c_str());
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_PAGE_CALLS", L"prepare_native_dictation");
  const auto output = platform::temp_dir() / ("parlowick-program-wine-" + std::to_string(GetCurrentProcessId()));
  {
    Program program(windows_path(PARLOWICK_PROGRAM), output);
    ASSERT_TRUE(program.started()) << PARLOWICK_PROGRAM << ": " << program.error();

    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = main_window(program.pid())) != nullptr || program.wait(0ms); }, 60s));
    ASSERT_NE(main, nullptr) << "the program ended without its window: " << read_all(output);

    DWORD helper_pid = 0;
    ASSERT_TRUE(wait_until([&] { return (helper_pid = helper_of(program.pid())) != 0; }, 30s))
        << "no dictation helper started: " << read_all(output);
    HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, helper_pid);
    ASSERT_NE(helper, nullptr) << platform::win::last_error_text();

    // As a user closes it: the window hears WM_CLOSE.
    PostMessageW(main, WM_CLOSE, 0, 0);
    const auto code = program.wait(30s);
    ASSERT_TRUE(code) << "the program still runs after its window was closed: " << read_all(output);
    EXPECT_EQ(*code, 0u) << read_all(output);
    EXPECT_EQ(WaitForSingleObject(helper, 10000), WAIT_OBJECT_0) << "the dictation helper outlived the program";
    CloseHandle(helper);
  }
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

// The icon group 32512 of the program file: six 32-bit PNG images, 32, 16, 24, 48, 64 and 256
// pixels square, in that order.
TEST(ProgramFile, HoldsItsIconGroupOfSixPngImages) {
  HMODULE file = LoadLibraryExW(windows_path(PARLOWICK_PROGRAM).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(file, nullptr) << platform::win::last_error_text();
  constexpr WORD kIcon = 3, kGroupIcon = 14;  // RT_ICON, RT_GROUP_ICON
  auto resource = [&](WORD id, WORD type) -> std::string_view {
    HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    HGLOBAL loaded = found ? LoadResource(file, found) : nullptr;
    if (loaded == nullptr) return {};
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(file, found)};
  };
  auto le16 = [](std::string_view d, std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
  };
  const std::string_view group = resource(32512, kGroupIcon);
  ASSERT_GE(group.size(), 6u) << "no icon group 32512";
  EXPECT_EQ(le16(group, 2), 1u) << "an icon, not a cursor";
  const unsigned count = le16(group, 4);
  ASSERT_EQ(count, 6u);
  ASSERT_EQ(group.size(), 6u + 14u * count);
  const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
  for (unsigned i = 0; i < count; ++i) {
    const std::string_view entry = group.substr(6 + 14 * i, 14);
    const unsigned side = sizes[i];
    EXPECT_EQ(static_cast<unsigned char>(entry[0]), side % 256) << "image " << i;  // 256 is written as 0
    EXPECT_EQ(static_cast<unsigned char>(entry[1]), side % 256) << "image " << i;
    EXPECT_EQ(le16(entry, 6), 32u) << "image " << i << " bits a pixel";
    const std::string_view image = resource(static_cast<WORD>(le16(entry, 12)), kIcon);
    ASSERT_GT(image.size(), 33u) << "image " << i;
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << "image " << i;
    // The PNG's own header: its width and height (big-endian), 8-bit RGBA.
    auto be32 = [&](std::size_t at) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(image[at + k]);
      return v;
    };
    EXPECT_EQ(be32(16), side) << "image " << i;
    EXPECT_EQ(be32(20), side) << "image " << i;
    EXPECT_EQ(static_cast<int>(image[24]), 8) << "image " << i;
    EXPECT_EQ(static_cast<int>(image[25]), 6) << "image " << i;
  }
  // The system reads the group at the sizes the program asks for.
  for (const int side : {16, 32, 256}) {
    HANDLE icon = LoadImageW(file, MAKEINTRESOURCEW(32512), IMAGE_ICON, side, side, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << side << ": " << platform::win::last_error_text();
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(file);
}

}  // namespace
}  // namespace parlowick::shell
