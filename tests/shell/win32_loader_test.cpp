// The WebView2 runtime lookup on this machine's registry and folders: per-user and per-machine
// registrations written by the test (and removed after it), fixed-version folders, the choice
// among the runtimes found, and loading a browser DLL.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace parlowick::shell::win32 {
namespace {

namespace fs = std::filesystem;
using platform::win::narrow;

// Registry keys this test creates, removed again when it ends: only the keys it created itself
// (parents included), never one that was there before.
class WrittenKeys {
 public:
  WrittenKeys() = default;
  WrittenKeys(const WrittenKeys&) = delete;
  WrittenKeys& operator=(const WrittenKeys&) = delete;
  ~WrittenKeys() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      RegDeleteKeyExW(it->root, it->path.c_str(), it->view, 0);
    }
  }

  // Sets a string value in a key this object created: the key must not exist before.
  void write(HKEY root, REGSAM view, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    std::wstring so_far;
    HKEY key = nullptr;
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find(L'\\', at), path.size());
      so_far = path.substr(0, end);
      if (key != nullptr) RegCloseKey(key);
      DWORD disposition = 0;
      ASSERT_EQ(RegCreateKeyExW(root, so_far.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, &disposition),
                ERROR_SUCCESS)
          << narrow(so_far);
      if (disposition == REG_CREATED_NEW_KEY) {
        created_.push_back({root, view, so_far});
      } else if (end == path.size() && !ours(root, view, so_far)) {
        RegCloseKey(key);
        FAIL() << "the key " << narrow(so_far) << " exists already: not the test's to change";
      }
      at = end + 1;
    }
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

 private:
  struct Key {
    HKEY root;
    REGSAM view;
    std::wstring path;
  };
  bool ours(HKEY root, REGSAM view, const std::wstring& path) const {
    for (const auto& key : created_) {
      if (key.root == root && key.view == view && key.path == path) return true;
    }
    return false;
  }
  std::vector<Key> created_;
};

// A per-user runtime registration of the stable channel's Clients key, removed when the test ends.
class UserRegistration {
 public:
  void write(const std::wstring& version, const std::optional<fs::path>& location) {
    const std::wstring path = std::wstring(L"Software\\") + kRuntimeClientKey;
    keys_.write(HKEY_CURRENT_USER, 0, path, L"pv", version);
    if (location) keys_.write(HKEY_CURRENT_USER, 0, path, L"location", location->wstring());
  }

 private:
  WrittenKeys keys_;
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

enum class Where { user, machine32, machine64 };
enum class Record { client_state, clients };

// One registration: where, which channel, which record, the version and the folder (under the
// test's root) it names.
struct Registration {
  Where where;
  int channel;  // index into kRuntimeChannels
  Record record;
  const wchar_t* folder;   // EBWebView: the folder named; Clients: `location`
  const wchar_t* version;  // Clients: `pv`
};

// A runtime folder to create under the test's root, with or without its browser DLL.
struct Folder {
  const wchar_t* path;
  bool dll;
};

void write_registration(WrittenKeys& keys, const fs::path& root, const Registration& r) {
  const HKEY hive = r.where == Where::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const REGSAM view = r.where == Where::machine32 ? KEY_WOW64_32KEY : r.where == Where::machine64 ? KEY_WOW64_64KEY : 0;
  const std::wstring software = r.where == Where::user ? L"Software\\" : L"SOFTWARE\\";
  const std::wstring guid = kRuntimeChannels[r.channel].guid;
  if (r.record == Record::client_state) {
    keys.write(hive, view, software + L"Microsoft\\EdgeUpdate\\ClientState\\" + guid, L"EBWebView",
               (root / r.folder).wstring());
  } else {
    const std::wstring path = software + L"Microsoft\\EdgeUpdate\\Clients\\" + guid;
    keys.write(hive, view, path, L"pv", r.version);
    keys.write(hive, view, path, L"location", (root / r.folder).wstring());
  }
}

TEST_F(RuntimeLookupTest, EachRegistryLayoutLeadsToTheRuntimeItShould) {
  constexpr int kStable = 0, kBeta = 1, kDev = 2;
  struct Case {
    const char* name;
    std::vector<Folder> folders;
    std::vector<Registration> registrations;
    const wchar_t* expected;      // the folder found, or nullptr
    const char* expected_source;  // where it was found
    const char* too_old;          // the refused version named in the message, or ""
  };
  const Case cases[] = {
      {"Clients pv + location only",
       {{L"machine\\120.0.2210.91", true}},
       {{Where::machine32, kStable, Record::clients, L"machine", L"120.0.2210.91"}},
       L"machine\\120.0.2210.91",
       "per machine (32-bit view)",
       ""},
      {"ClientState EBWebView naming the versioned folder",
       {{L"user\\121.0.2277.83", true}},
       {{Where::user, kStable, Record::client_state, L"user\\121.0.2277.83", nullptr}},
       L"user\\121.0.2277.83",
       "per user, EBWebView",
       ""},
      {"ClientState EBWebView naming the folder of versioned folders: the newest with the DLL",
       {{L"app\\119.0.2151.58", true}, {L"app\\121.0.2277.83", true}, {L"app\\122.0.1.1", false}},
       {{Where::user, kStable, Record::client_state, L"app", nullptr}},
       L"app\\121.0.2277.83",
       "per user, EBWebView",
       ""},
      {"per user beats per machine",
       {{L"user\\120.0.2210.91", true}, {L"machine\\121.0.2277.83", true}},
       {{Where::machine32, kStable, Record::clients, L"machine", L"121.0.2277.83"},
        {Where::user, kStable, Record::clients, L"user", L"120.0.2210.91"}},
       L"user\\120.0.2210.91",
       "per user",
       ""},
      {"the 32-bit machine view beats the 64-bit one",
       {{L"m32\\120.0.2210.91", true}, {L"m64\\121.0.2277.83", true}},
       {{Where::machine64, kStable, Record::clients, L"m64", L"121.0.2277.83"},
        {Where::machine32, kStable, Record::clients, L"m32", L"120.0.2210.91"}},
       L"m32\\120.0.2210.91",
       "per machine (32-bit view)",
       ""},
      {"the stable runtime per machine beats a Beta per user",
       {{L"beta\\125.0.2535.13", true}, {L"machine\\120.0.2210.91", true}},
       {{Where::user, kBeta, Record::client_state, L"beta\\125.0.2535.13", nullptr},
        {Where::machine64, kStable, Record::clients, L"machine", L"120.0.2210.91"}},
       L"machine\\120.0.2210.91",
       "per machine",
       ""},
      {"a preview channel when no stable runtime is there",
       {{L"dev\\126.0.2566.1", true}},
       {{Where::user, kDev, Record::client_state, L"dev\\126.0.2566.1", nullptr}},
       L"dev\\126.0.2566.1",
       "per user, Dev, EBWebView",
       ""},
      {"a too-old stable runtime gives way to a preview channel",
       {{L"old\\85.0.564.68", true}, {L"beta\\125.0.2535.13", true}},
       {{Where::user, kStable, Record::clients, L"old", L"85.0.564.68"},
        {Where::machine32, kBeta, Record::clients, L"beta", L"125.0.2535.13"}},
       L"beta\\125.0.2535.13",
       "per machine (32-bit view), Beta",
       ""},
      {"only a too-old runtime",
       {{L"old\\86.0.615.99", true}},
       {{Where::user, kStable, Record::client_state, L"old\\86.0.615.99", nullptr}},
       nullptr,
       nullptr,
       "86.0.615.99"},
      {"the minimum itself is new enough",
       {{L"min\\86.0.616.0", true}},
       {{Where::machine64, kStable, Record::clients, L"min", L"86.0.616.0"}},
       L"min\\86.0.616.0",
       "per machine",
       ""},
      {"an uninstalled 0.0.0.0 and a folder without the DLL are skipped",
       {{L"gone\\0.0.0.0", true}, {L"empty\\120.0.2210.91", false}},
       {{Where::machine32, kStable, Record::clients, L"gone", L"0.0.0.0"},
        {Where::user, kStable, Record::client_state, L"empty\\120.0.2210.91", nullptr}},
       nullptr,
       nullptr,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = root_ / std::to_string(&c - cases);
    for (const auto& folder : c.folders) {
      if (folder.dll) {
        runtime_folder(root / folder.path);
      } else {
        fs::create_directories(root / folder.path);
      }
    }
    WrittenKeys keys;
    for (const auto& registration : c.registrations) write_registration(keys, root, registration);
    if (HasFatalFailure()) return;

    const auto lookup = find_runtime(std::nullopt);
    if (c.expected == nullptr) {
      EXPECT_FALSE(lookup.found) << lookup.found->folder.string();
      EXPECT_EQ(lookup.too_old_version, c.too_old);
      EXPECT_FALSE(lookup.tried.empty());
      continue;
    }
    ASSERT_TRUE(lookup.found) << lookup.tried;
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(lookup.found->folder, root / c.expected, ec)) << lookup.found->folder.string();
    EXPECT_EQ(lookup.found->source, c.expected_source);
    EXPECT_FALSE(lookup.found->fixed);
    EXPECT_EQ(lookup.found->version, narrow(fs::path(c.expected).filename().wstring()));
  }
}

TEST_F(RuntimeLookupTest, TheKeysATestWroteAreGoneAfterIt) {
  const std::wstring key = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + kRuntimeChannels[3].guid;
  {
    WrittenKeys keys;
    keys.write(HKEY_CURRENT_USER, 0, key, L"EBWebView", (root_ / L"canary").wstring());
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  HKEY left = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &left), ERROR_SUCCESS);
  if (left != nullptr) RegCloseKey(left);
  // The user's Software key was there before: it stays.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &left), ERROR_SUCCESS);
  RegCloseKey(left);
}

TEST(RuntimeVersions, CompareByNumericPartsAndRefuseWhatIsNoVersion) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"86.0.616.0", "86.0.616.0", 0},
      {"86.0.622.38", "86.0.616.0", 1},
      {"86.0.615.99", "86.0.616.0", -1},
      {"100.0.0.0", "99.9.9.9", 1},
      {"86.0.616", "86.0.616.0", 0},
      {"86.0.616.1", "86.0.616", 1},
      {"120.0.2210.91", "120.0.2210.9", 1},
      {"", "86.0.616.0", std::nullopt},
      {"86..616.0", "86.0.616.0", std::nullopt},
      {"86.0.616.0 beta", "86.0.616.0", std::nullopt},
      {"current", "86.0.616.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto order = compare_versions(c.a, c.b);
    if (order) order = (*order > 0) - (*order < 0);
    EXPECT_EQ(order, c.order) << c.a << " vs " << c.b;
  }
}

TEST(RuntimeChoice, TakesTheFirstUsableCandidateAndNamesARefusedOldOne) {
  auto candidate = [](const char* folder, const char* version, bool dll) {
    RuntimeCandidate c;
    c.runtime.folder = folder;
    c.runtime.version = version;
    c.runtime.source = folder;
    c.has_dll = dll;
    return c;
  };
  struct Case {
    const char* name;
    std::vector<RuntimeCandidate> candidates;
    const char* found;  // its folder, or nullptr
    const char* too_old;
  };
  const Case cases[] = {
      {"nothing", {}, nullptr, ""},
      {"the first of two", {candidate("a", "120.0.1.1", true), candidate("b", "121.0.1.1", true)}, "a", ""},
      {"no DLL, uninstalled, unreadable, too old: the last one",
       {candidate("nodll", "120.0.1.1", false), candidate("gone", "0.0.0.0", true), candidate("odd", "120.x", true),
        candidate("old", "80.0.361.111", true), candidate("ok", "90.0.818.66", true)},
       "ok",
       ""},
      {"a folder not named by version is taken", {candidate("fixed-like", "", true)}, "fixed-like", ""},
      {"the first too-old one is named",
       {candidate("old1", "85.0.564.68", true), candidate("old2", "80.0.361.111", true),
        candidate("nodll", "70.0.0.0", false)},
       nullptr,
       "85.0.564.68"},
  };
  for (const auto& c : cases) {
    const auto choice = choose_runtime(c.candidates, kMinimumRuntimeVersion);
    if (c.found == nullptr) {
      EXPECT_FALSE(choice.found) << c.name;
      EXPECT_FALSE(choice.tried.empty()) << c.name;
    } else {
      ASSERT_TRUE(choice.found) << c.name;
      EXPECT_EQ(choice.found->folder, fs::path(c.found)) << c.name;
    }
    EXPECT_EQ(choice.too_old_version, c.too_old) << c.name;
  }
}

TEST(RuntimeMissingText, NamesATooOldRuntimesVersionAndKeepsTheRest) {
  EXPECT_EQ(runtime_missing_text(),
            "Parlowick needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on this "
            "computer.\n\nInstall the Evergreen WebView2 Runtime from "
            "https://developer.microsoft.com/microsoft-edge/webview2/ and start Parlowick again.");
  EXPECT_EQ(runtime_missing_text("86.0.615.99"),
            "Parlowick needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on this "
            "computer (found version 86.0.615.99, too old).\n\nInstall the Evergreen WebView2 Runtime from "
            "https://developer.microsoft.com/microsoft-edge/webview2/ and start Parlowick again.");
}

TEST(RuntimeMissingText, NamesTheRuntimeAndWhereToGetIt) {
  const std::string text = runtime_missing_text();
  EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos);
}

}  // namespace
}  // namespace parlowick::shell::win32
