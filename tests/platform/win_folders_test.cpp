// Win32 texts read into growing buffers, and the temporary folders, under Wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "platform/windows/win_buffer.hpp"
#include "platform/windows/win_folders.hpp"

namespace parlowick::platform {
namespace {

namespace fs = std::filesystem;
using win::Filled;

// A call that writes `text` the way GetTempPathW does (length, or the size needed with its NUL),
// and notes the sizes it was given.
struct LikeGetTempPath {
  std::wstring text;
  std::vector<DWORD>* sizes;
  Filled operator()(wchar_t* buffer, DWORD size) const {
    sizes->push_back(size);
    const auto length = static_cast<DWORD>(text.size());
    if (length + 1 > size) return Filled::length_or_needed(length + 1, size);
    text.copy(buffer, length);
    buffer[length] = L'\0';
    return Filled::length_or_needed(length, size);
  }
};

// The way GetModuleFileNameW does it: cut to the buffer, which it fills, without a size.
struct LikeGetModuleFileName {
  std::wstring text;
  std::vector<DWORD>* sizes;
  Filled operator()(wchar_t* buffer, DWORD size) const {
    sizes->push_back(size);
    const auto written = static_cast<DWORD>(std::min<std::size_t>(text.size(), size));
    text.copy(buffer, written);
    if (written < size) buffer[written] = L'\0';
    return Filled::length_or_full(written, size);
  }
};

TEST(GrowingBuffer, ReadsTextsLongerThanMaxPathUpToTheLongestPath) {
  struct Case {
    std::size_t length;
    std::vector<DWORD> temp_sizes;    // what a GetTempPathW-like call is given
    std::vector<DWORD> module_sizes;  // what a GetModuleFileNameW-like call is given
    bool read;
  };
  const Case cases[] = {
      {0, {260}, {260}, false},  // 0 is how these calls fail
      {259, {260}, {260}, true},
      {260, {260, 261}, {260, 520}, true},
      {600, {260, 601}, {260, 520, 1040}, true},
      {32767, {260, 32768}, {260, 520, 1040, 2080, 4160, 8320, 16640, 32768}, true},
      // Longer than any path of Windows: none, and no endless growing.
      {32768, {260, 32768}, {260, 520, 1040, 2080, 4160, 8320, 16640, 32768}, false},
      {100000, {260, 32768}, {260, 520, 1040, 2080, 4160, 8320, 16640, 32768}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::wstring text(c.length, L'p');
    std::vector<DWORD> sizes;
    const auto temp = win::read_growing(LikeGetTempPath{text, &sizes});
    EXPECT_EQ(temp.has_value(), c.read);
    EXPECT_EQ(temp.value_or(L"none"), c.read ? text : L"none");
    EXPECT_EQ(sizes, c.temp_sizes);
    sizes.clear();
    const auto module = win::read_growing(LikeGetModuleFileName{text, &sizes});
    EXPECT_EQ(module.has_value(), c.read);
    EXPECT_EQ(module.value_or(L"none"), c.read ? text : L"none");
    EXPECT_EQ(sizes, c.module_sizes);
  }
  // A failing call is asked once.
  int calls = 0;
  EXPECT_FALSE(win::read_growing([&](wchar_t*, DWORD) {
                 ++calls;
                 return Filled::failed();
               }).has_value());
  EXPECT_EQ(calls, 1);
}

TEST(GrowingBuffer, ExecutablePathIsWhole) {
  const fs::path self = executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.filename(), L"platform_wine_tests.exe");
  EXPECT_TRUE(fs::exists(self));
}

// Sets TMP, TEMP and USERPROFILE for one scope (nullptr: unset), as Windows reads them for
// GetTempPathW, and gives back what they were.
class TempVariables {
 public:
  TempVariables(const wchar_t* tmp, const wchar_t* user_profile) {
    for (const wchar_t* name : kNames) saved_.push_back(read(name));
    SetEnvironmentVariableW(L"TMP", tmp);
    SetEnvironmentVariableW(L"TEMP", tmp);
    SetEnvironmentVariableW(L"USERPROFILE", user_profile);
  }
  ~TempVariables() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      SetEnvironmentVariableW(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
  }
  TempVariables(const TempVariables&) = delete;
  TempVariables& operator=(const TempVariables&) = delete;

 private:
  static constexpr const wchar_t* kNames[] = {L"TMP", L"TEMP", L"USERPROFILE"};
  static std::optional<std::wstring> read(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), needed));
    return value;
  }
  std::vector<std::optional<std::wstring>> saved_;
};

std::wstring windows_folder() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

TEST(TempFolders, TheWindowsFoldersAreEveryUsersOthersAreNot) {
  const std::wstring windows = windows_folder();
  ASSERT_FALSE(windows.empty());
  std::wstring upper = windows;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::vector<std::pair<std::wstring, bool>> cases = {
      {windows, true},
      {windows + L"\\", true},
      {upper + L"\\TEMP\\", true},
      {windows + L"\\Temp", true},
      {windows + L"/temp/", true},
      {windows + L"\\Temp\\parlowick", true},
      {windows + L"\\System32\\..\\Temp", true},
      {windows + L"\\Temporary", false},
      {windows + L"\\System32", false},
      {windows + L"\\ServiceProfiles\\LocalService\\AppData\\Local\\Temp", false},
      {L"C:\\users\\someone\\AppData\\Local\\Temp\\", false},
  };
  for (const auto& [path, shared] : cases) {
    EXPECT_EQ(win::is_shared_windows_folder(path), shared) << fs::path(path).string();
  }
}

// The folder Windows answers for temporary files is every user's when TMP and TEMP name the
// Windows folder's Temp, or when no variable says (then it is the Windows folder itself): our
// temporary and private folders are then the Temp folder in the person's local application data.
TEST(TempFolders, NeverTheFolderEveryUserShares) {
  const auto local = win::local_temp_folder();
  ASSERT_TRUE(local.has_value());
  const std::wstring windows = windows_folder();
  const std::wstring under_shared = windows + L"\\Temp\\parlowick-planted";
  const std::wstring shared_temp = windows + L"\\Temp";
  const std::wstring windows_upper_temp = windows + L"\\TEMP\\";
  struct Case {
    const wchar_t* tmp;
    const wchar_t* user_profile;
  };
  const Case cases[] = {
      {nullptr, nullptr},  // Windows answers its own folder
      {shared_temp.c_str(), nullptr},
      {windows_upper_temp.c_str(), L"C:\\users\\nobody"},
      {under_shared.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp != nullptr ? fs::path(c.tmp).string() : std::string("no TMP"));
    TempVariables vars(c.tmp, c.user_profile);
    EXPECT_EQ(temp_dir(), *local);
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), *local);
    EXPECT_TRUE(fs::is_directory(dir.value()));
  }

  // The person's own folder is kept as Windows gives it.
  const fs::path own = fs::path(*local) / ("parlowick-own-temp-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(own);
  {
    TempVariables vars(own.c_str(), nullptr);
    EXPECT_EQ(temp_dir(), fs::path(own.native() + L"\\"));
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), fs::path(own.native() + L"\\"));
  }
  std::error_code ec;
  fs::remove_all(own, ec);
}

}  // namespace
}  // namespace parlowick::platform
