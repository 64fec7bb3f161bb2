// The WebView2 runtime lookup on this machine's registry and folders: per-user registrations
// written by the test (and removed after it), fixed-version folders, and loading a browser DLL.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace parlowick::shell::win32 {
namespace {

namespace fs = std::filesystem;

// A per-user runtime registration, restored to "none" when the test ends.
class UserRegistration {
 public:
  UserRegistration() { clear(); }
  ~UserRegistration() { clear(); }
  UserRegistration(const UserRegistration&) = delete;
  UserRegistration& operator=(const UserRegistration&) = delete;

  void write(const std::wstring& version, const std::optional<fs::path>& location) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    set(key, L"pv", version);
    if (location) set(key, L"location", location->wstring());
    RegCloseKey(key);
  }

 private:
  static std::wstring path() { return std::wstring(L"Software\\") + kRuntimeClientKey; }
  static void set(HKEY key, const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  static void clear() { RegDeleteTreeW(HKEY_CURRENT_USER, path().c_str()); }
};

class RuntimeLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::temp_dir() / ("parlowick-runtime-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A runtime folder holding a browser DLL file with `contents`.
  fs::path runtime_folder(const fs::path& folder, const std::string& contents = "not a library") {
    const fs::path dll = browser_dll_in(folder);
    fs::create_directories(dll.parent_path());
    std::ofstream(dll, std::ios::binary) << contents;
    return folder;
  }
  static std::optional<RuntimeFolder> registered_at(const fs::path& folder) {
    for (const auto& runtime : registered_runtimes()) {
      std::error_code ec;
      if (fs::equivalent(runtime.folder, folder, ec)) return runtime;
    }
    return std::nullopt;
  }

  fs::path root_;
  UserRegistration registration_;
};

TEST_F(RuntimeLookupTest, TheBrowserDllLiesInTheRuntimesEmbeddedBrowserFolder) {
  EXPECT_EQ(browser_dll_in(fs::path(L"C:\\rt\\120.0.1.2")),
            fs::path(L"C:\\rt\\120.0.1.2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
}

TEST_F(RuntimeLookupTest, NothingRegisteredFindsNothingAndSaysWhereItLooked) {
  const auto lookup = find_runtime(std::nullopt);
  // The test prefix has no runtime of its own.
  EXPECT_FALSE(lookup.found);
  EXPECT_NE(lookup.tried.find("per machine or per user"), std::string::npos) << lookup.tried;
}

TEST_F(RuntimeLookupTest, APerUserRegistrationNamesItsVersionedFolder) {
  runtime_folder(root_ / L"120.0.2210.91");
  registration_.write(L"120.0.2210.91", root_);
  const auto found = registered_at(root_ / L"120.0.2210.91");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "120.0.2210.91");
  EXPECT_EQ(found->source, "per user");
  EXPECT_FALSE(found->fixed);
  EXPECT_TRUE(fs::equivalent(found->dll, browser_dll_in(root_ / L"120.0.2210.91")));
  const auto lookup = find_runtime(std::nullopt);
  ASSERT_TRUE(lookup.found);
  EXPECT_TRUE(fs::equivalent(lookup.found->folder, root_ / L"120.0.2210.91"));
}

TEST_F(RuntimeLookupTest, RegistrationsThatLeadToNoRuntimeAreSkipped) {
  struct Case {
    const wchar_t* version;
    bool make_folder;
    const char* why;
  };
  const Case cases[] = {
      {L"0.0.0.0", true, "an uninstalled runtime keeps its key with version 0.0.0.0"},
      {L"", true, "no version"},
      {L"121.0.1.1", false, "the folder holds no browser DLL"},
  };
  for (const auto& c : cases) {
    if (c.make_folder) runtime_folder(root_ / c.version);
    registration_.write(c.version, root_);
    EXPECT_FALSE(registered_at(root_ / c.version)) << c.why;
    EXPECT_FALSE(find_runtime(std::nullopt).found) << c.why;
  }
}

TEST_F(RuntimeLookupTest, AFixedVersionFolderWinsOverTheRegisteredRuntime) {
  runtime_folder(root_ / L"122.0.0.1");
  registration_.write(L"122.0.0.1", root_);
  const fs::path fixed = runtime_folder(root_ / L"fixed");
  const auto lookup = find_runtime(fixed);
  ASSERT_TRUE(lookup.found);
  EXPECT_TRUE(lookup.found->fixed);
  EXPECT_TRUE(fs::equivalent(lookup.found->folder, fixed));
  EXPECT_TRUE(lookup.found->version.empty());
}

TEST_F(RuntimeLookupTest, AFixedVersionFolderWithoutTheDllIsNoRuntime) {
  fs::create_directories(root_ / L"empty");
  const auto lookup = find_runtime(root_ / L"empty");
  EXPECT_FALSE(lookup.found);
  EXPECT_NE(lookup.tried.find("EmbeddedBrowserWebView.dll"), std::string::npos) << lookup.tried;
}

TEST_F(RuntimeLookupTest, ADllThatDoesNotLoadFailsWithItsPath) {
  const auto lookup = find_runtime(runtime_folder(root_ / L"broken"));
  ASSERT_TRUE(lookup.found);
  auto library = RuntimeLibrary::load(*lookup.found);
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("EmbeddedBrowserWebView.dll"), std::string::npos) << library.error();
}

TEST(RuntimeMissingText, NamesTheRuntimeAndWhereToGetIt) {
  const std::string text = runtime_missing_text();
  EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos);
}

}  // namespace
}  // namespace parlowick::shell::win32
