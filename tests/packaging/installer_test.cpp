// The Windows installer under Wine, as the user and the updater run it: silent (/S), per user,
// into %LOCALAPPDATA%\Programs\Parlowick or the folder of the earlier installation; its silent
// uninstaller; and the feed record the release step writes for it.

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/windows/win_error.hpp"
#include "support/wait.hpp"
#include "updater/feed.hpp"
#include "updater/handover.hpp"

namespace parlowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.brindlefox.parlowick";
// Wine starts slowly on a busy machine: generous, but every wait ends.
constexpr auto kRunLimit = 180s;

// A build path as Windows sees it under Wine (the build machine's root is Z:).
fs::path windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return fs::path(widen(path));
}

using testing::wait_until;

struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  ~Child() {
    if (!started) return;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

void start(Child& child, const fs::path& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  child.started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child.pi) != 0;
}

// The exit code, or nullopt when it did not start or did not end in time (then it is ended).
std::optional<DWORD> finish(Child& child) {
  if (!child.started) return std::nullopt;
  const DWORD waited =
      WaitForSingleObject(child.pi.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kRunLimit).count()));
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(child.pi.hProcess, 99);
    WaitForSingleObject(child.pi.hProcess, 10000);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.pi.hProcess, &code);
  return code;
}

std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments) {
  Child child;
  start(child, program, arguments);
  return finish(child);
}

std::optional<std::wstring> uninstall_value(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

bool uninstall_key_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

fs::path known_folder(const wchar_t* variable) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(variable, buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? fs::path(buffer) : fs::path();
}

// Where a shortcut takes its icon from: the file and the icon's index in it.
std::pair<std::wstring, int> shortcut_icon(const fs::path& shortcut) {
  std::pair<std::wstring, int> found{L"", -1};
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t path[MAX_PATH] = {};
      int index = -1;
      if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetIconLocation(path, MAX_PATH, &index))) {
        found = {path, index};
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return found;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, static_cast<std::size_t>(in.gcount()));
  return out;
}

// Every file under `folder`, by its path there, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files[narrow(fs::relative(it->path(), folder).wstring())] = read_all(it->path());
  }
  return files;
}

std::vector<std::string> names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) out.push_back(name + " (" + std::to_string(bytes.size()) + " bytes)");
  return out;
}

const fs::path kInstaller = windows_path(INSTALLER);
const fs::path kProgramDir = windows_path(PROGRAM_DIR);
const char* const kInstalledFiles[] = {"parlowick.exe", "resources/WindowsDictation.exe", "resources/piper/piper.exe",
                                       "resources/piper/en_GB-cori-high.onnx", "Uninstall.exe"};

// The silent uninstaller copies itself away and returns at once; the files and the key go soon
// after.
void uninstall_from(const fs::path& folder) {
  ASSERT_EQ(run(folder / "Uninstall.exe", L"/S"), 0u);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(folder) && !uninstall_key_exists(); }, kRunLimit))
      << "still there: " << folder.string();
}

// A run that failed half-way leaves an installation in the test prefix: take it away first.
void start_clean() {
  if (auto location = uninstall_value(L"InstallLocation");
      location && fs::exists(fs::path(*location) / "Uninstall.exe")) {
    uninstall_from(fs::path(*location));
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
}

void expect_installed_in(const fs::path& folder) {
  for (const char* file : kInstalledFiles) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << (folder / file).string();
  }
  // The program itself, not a placeholder.
  std::error_code ec;
  EXPECT_EQ(fs::file_size(folder / "parlowick.exe", ec), fs::file_size(kProgramDir / "parlowick.exe"));
  EXPECT_EQ(uninstall_value(L"InstallLocation"), folder.wstring());
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), widen(PARLOWICK_VERSION));
  EXPECT_EQ(uninstall_value(L"QuietUninstallString"), L"\"" + (folder / "Uninstall.exe").wstring() + L"\" /S");
}

TEST(Installer, SilentInstallIsPerUserAndUninstallsCleanly) {
  ASSERT_TRUE(fs::is_regular_file(kInstaller)) << kInstaller.string();
  start_clean();
  const fs::path local = known_folder(L"LOCALAPPDATA");
  ASSERT_FALSE(local.empty());
  const fs::path folder = local / "Programs" / "Parlowick";
  const fs::path shortcut = known_folder(L"APPDATA") / "Microsoft/Windows/Start Menu/Programs/Parlowick.lnk";

  ASSERT_EQ(run(kInstaller, L"/S"), 0u);
  expect_installed_in(folder);
  EXPECT_TRUE(fs::is_regular_file(shortcut)) << shortcut.string();
  // The Start-menu entry shows the program's own icon.
  const auto [icon_file, icon_index] = shortcut_icon(shortcut);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(fs::path(icon_file), folder / "parlowick.exe", ec)) << narrow(icon_file);
  EXPECT_EQ(icon_index, 0);

  uninstall_from(folder);
  EXPECT_FALSE(fs::exists(shortcut));
}

// An update (the updater's hand-over runs the new installer with /S alone) installs into the
// folder the user chose before, waiting for a program file still held open by the closing program.
TEST(Installer, UpdateGoesIntoTheEarlierFolderAndWaitsForFilesInUse) {
  ASSERT_TRUE(fs::is_regular_file(kInstaller)) << kInstaller.string();
  start_clean();
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const fs::path folder = fs::path(temp) / "parlowick installer test" / "Chosen Folder";
  fs::remove_all(folder.parent_path());
  const fs::path default_folder = known_folder(L"LOCALAPPDATA") / "Programs" / "Parlowick";

  // /D= comes last and unquoted, spaces and all.
  ASSERT_EQ(run(kInstaller, L"/S /D=" + folder.wstring()), 0u);
  expect_installed_in(folder);

  // Held without delete sharing, as the closing program's dictation helper holds its file. The
  // installer waits, changing nothing meanwhile, and goes on once the file is free.
  const fs::path helper = folder / "resources" / "WindowsDictation.exe";
  const auto before = snapshot(folder);
  HANDLE held = CreateFileW(helper.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Child update;
  start(update, kInstaller, L"/S");
  ASSERT_TRUE(update.started);
  const bool waiting = WaitForSingleObject(update.pi.hProcess, 3000) == WAIT_TIMEOUT;
  EXPECT_TRUE(snapshot(folder) == before) << "changed while waiting";
  CloseHandle(held);
  EXPECT_TRUE(waiting) << "the installer did not wait for the held file";
  EXPECT_EQ(finish(update), 0u);
  expect_installed_in(folder);
  EXPECT_FALSE(fs::exists(default_folder / "parlowick.exe"));

  uninstall_from(folder);
  fs::remove_all(folder.parent_path());
}

// An update with a file still held after the wait: all or nothing. It fails (exit code 2) and the
// earlier installation is as it was, file for file and byte for byte, whether the file cannot be
// opened for writing or only cannot be moved (the files before it in the installer's order are
// moved aside by then, and must come back). Once the file is free the update goes in whole.
TEST(Installer, UpdateWithAFileStillHeldChangesNothingAndGoesInOnceFree) {
  ASSERT_TRUE(fs::is_regular_file(kInstaller)) << kInstaller.string();
  start_clean();
  const fs::path folder = known_folder(L"LOCALAPPDATA") / "Programs" / "Parlowick";
  ASSERT_EQ(run(kInstaller, L"/S"), 0u);
  expect_installed_in(folder);

  struct Hold {
    const char* what;
    DWORD share;  // 0: the engine runs from it instead
  };
  const Hold holds[] = {{"read, sharing only reading", FILE_SHARE_READ},
                        {"read, sharing reading and writing but not deleting", FILE_SHARE_READ | FILE_SHARE_WRITE},
                        {"running", 0}};
  const fs::path piper = folder / "resources" / "piper" / "piper.exe";
  // The stand-in engine waits, unread, until it is ended.
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const fs::path idle_voice = fs::path(temp) / "parlowick-installer-idle-voice.onnx";
  std::ofstream(idle_voice, std::ios::binary) << "resident=deaf\n";
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.what);
    // An earlier installation that differs from this one in every file but the held one.
    for (const char* file : kInstalledFiles) {
      if (fs::path(file).filename() != "piper.exe") {
        std::ofstream(folder / file, std::ios::binary) << "earlier " << file;
      }
    }
    const auto before = snapshot(folder);
    HANDLE held = INVALID_HANDLE_VALUE;
    Child engine;
    if (hold.share != 0) {
      held =
          CreateFileW(piper.c_str(), GENERIC_READ, hold.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    } else {
      start(engine, piper, L"--model \"" + idle_voice.wstring() + L"\" --json-input");
      ASSERT_TRUE(engine.started);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto failed = run(kInstaller, L"/S /parlowick-wait=1");
    const auto took = std::chrono::steady_clock::now() - started;
    const auto after = snapshot(folder);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (engine.started) {
      TerminateProcess(engine.pi.hProcess, 0);
      WaitForSingleObject(engine.pi.hProcess, 10000);
    }
    EXPECT_EQ(failed, 2u);
    EXPECT_TRUE(after == before) << ::testing::PrintToString(names(after)) << " instead of "
                                 << ::testing::PrintToString(names(before));
    std::printf("held (%s): the update failed after %.1f s\n", hold.what, std::chrono::duration<double>(took).count());

    ASSERT_EQ(run(kInstaller, L"/S /parlowick-wait=1"), 0u);
    expect_installed_in(folder);
    EXPECT_EQ(read_all(folder / "parlowick.exe"), read_all(kProgramDir / "parlowick.exe"));
    for (const auto& [name, bytes] : snapshot(folder)) {
      EXPECT_EQ(name.find(".parlowick-old"), std::string::npos) << name << " was left behind";
    }
  }
  fs::remove(idle_voice);
  uninstall_from(folder);
}

// An update that cannot write its new files (here a file stands where its folder must go) takes
// away what it wrote and puts every moved-aside file back: exit code 3, the earlier installation
// as it was.
TEST(Installer, UpdateThatCannotWriteItsFilesPutsTheEarlierOneBack) {
  ASSERT_TRUE(fs::is_regular_file(kInstaller)) << kInstaller.string();
  start_clean();
  const fs::path folder = known_folder(L"LOCALAPPDATA") / "Programs" / "Parlowick";
  ASSERT_EQ(run(kInstaller, L"/S"), 0u);
  const fs::path piper_folder = folder / "resources" / "piper";
  fs::remove_all(piper_folder);
  std::ofstream(piper_folder, std::ios::binary) << "in the way";
  for (const char* file : {"parlowick.exe", "resources/WindowsDictation.exe", "Uninstall.exe"}) {
    std::ofstream(folder / file, std::ios::binary) << "earlier " << file;
  }
  const auto before = snapshot(folder);

  EXPECT_EQ(run(kInstaller, L"/S /parlowick-wait=1"), 3u);
  const auto after = snapshot(folder);
  EXPECT_TRUE(after == before) << ::testing::PrintToString(names(after)) << " instead of "
                               << ::testing::PrintToString(names(before));

  fs::remove(piper_folder);
  ASSERT_EQ(run(kInstaller, L"/S /parlowick-wait=1"), 0u);
  expect_installed_in(folder);
  uninstall_from(folder);
}

// A run cut short after moving files aside (the power went) left the program under its moved-aside
// name: the next run puts it back first, so even when that run fails too the program is there;
// and a moved-aside file left beside its file goes.
TEST(Installer, ARunCutShortIsPutRightByTheNext) {
  ASSERT_TRUE(fs::is_regular_file(kInstaller)) << kInstaller.string();
  start_clean();
  const fs::path folder = known_folder(L"LOCALAPPDATA") / "Programs" / "Parlowick";
  ASSERT_EQ(run(kInstaller, L"/S"), 0u);
  std::ofstream(folder / "parlowick.exe", std::ios::binary) << "earlier parlowick.exe";
  fs::rename(folder / "parlowick.exe", folder / "parlowick.exe.parlowick-old");
  std::ofstream(folder / "resources/WindowsDictation.exe.parlowick-old", std::ios::binary) << "before that";

  const fs::path piper = folder / "resources" / "piper" / "piper.exe";
  HANDLE held = CreateFileW(piper.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run(kInstaller, L"/S /parlowick-wait=1"), 2u);
  CloseHandle(held);
  EXPECT_EQ(read_all(folder / "parlowick.exe"), "earlier parlowick.exe");
  EXPECT_FALSE(fs::exists(folder / "parlowick.exe.parlowick-old"));
  EXPECT_FALSE(fs::exists(folder / "resources/WindowsDictation.exe.parlowick-old"));

  ASSERT_EQ(run(kInstaller, L"/S /parlowick-wait=1"), 0u);
  expect_installed_in(folder);
  uninstall_from(folder);
}

// An uninstall while the program runs (a program file held without delete sharing) waits for
// that file and removes nothing more meanwhile: the entry, the uninstaller and the shortcut stay
// until the file is free, then everything goes.
TEST(Installer, UninstallWaitsForARunningProgramAndKeepsItsEntryMeanwhile) {
  ASSERT_TRUE(fs::is_regular_file(kInstaller)) << kInstaller.string();
  start_clean();
  const fs::path folder = known_folder(L"LOCALAPPDATA") / "Programs" / "Parlowick";
  const fs::path shortcut = known_folder(L"APPDATA") / "Microsoft/Windows/Start Menu/Programs/Parlowick.lnk";
  ASSERT_EQ(run(kInstaller, L"/S"), 0u);
  expect_installed_in(folder);

  const fs::path helper = folder / "resources" / "WindowsDictation.exe";
  HANDLE held = CreateFileW(helper.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_EQ(run(folder / "Uninstall.exe", L"/S"), 0u);
  // parlowick.exe goes first; once it is gone the uninstaller is retrying on the held file.
  const bool waiting = wait_until([&] { return !fs::exists(folder / "parlowick.exe"); }, kRunLimit);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(waiting) << "the uninstaller never reached the held file";
  EXPECT_TRUE(uninstall_key_exists());
  EXPECT_TRUE(fs::exists(folder / "Uninstall.exe"));
  EXPECT_TRUE(fs::exists(folder / "resources/piper/en_GB-cori-high.onnx"));
  EXPECT_TRUE(fs::exists(shortcut));
  CloseHandle(held);

  EXPECT_TRUE(wait_until([&] { return !fs::exists(folder) && !uninstall_key_exists(); }, kRunLimit))
      << "still there: " << folder.string();
  EXPECT_FALSE(fs::exists(shortcut));
}

// One release command: the record it writes is read by the updater's own reader and describes
// exactly this installer.
TEST(ReleaseFeed, RecordDescribesTheInstaller) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const fs::path out = fs::path(temp) / "parlowick-latest.json";
  fs::remove(out);
  const std::string url = "https://downloads.example.invalid/Parlowick-" PARLOWICK_VERSION "-setup.exe";
  ASSERT_EQ(run(windows_path(RELEASE_FEED), L"--installer \"" + kInstaller.wstring() + L"\" --url " + widen(url) +
                                                L" --notes \"Faster start, quieter voice.\" --out \"" + out.wstring() +
                                                L"\""),
            0u);

  const std::string body = read_all(out);
  auto feed = updater::read_feed(body);
  ASSERT_TRUE(feed) << body << ": " << feed.error();

  const std::string bytes = read_all(kInstaller);
  auto hash = platform::make_sha256();
  hash->update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));

  EXPECT_EQ(feed->version, PARLOWICK_VERSION);
  EXPECT_EQ(feed->url, url);
  EXPECT_EQ(feed->size, bytes.size());
  EXPECT_EQ(feed->sha256, platform::to_hex(hash->finish()));
  EXPECT_EQ(feed->notes, "Faster start, quieter voice.");
  EXPECT_EQ(updater::installer_arguments(feed->silent_args), "/S");
  fs::remove(out);
}

}  // namespace
}  // namespace parlowick
