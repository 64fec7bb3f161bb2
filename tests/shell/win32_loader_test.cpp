// The WebView2 runtime lookup on this machine's registry and folders: per-machine and per-user
// registrations and policies written by the test (and removed after it), fixed-version folders,
// the settings an administrator or developer makes (over a made-up registry and environment for
// their order of precedence), the choice among the runtimes found, and loading a browser DLL.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

  // Sets a value in a key this object created: the key must not exist before. A REG_DWORD is
  // given as its decimal digits.
  void write(HKEY root, REGSAM view, const std::wstring& path, const wchar_t* name, const std::wstring& value,
             DWORD type = REG_SZ) {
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
    if (type == REG_DWORD) {
      const DWORD number = static_cast<DWORD>(std::stoul(value));
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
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

// An environment variable of this process set (or removed) for the guard's life, then put back.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
    if (const DWORD n = GetEnvironmentVariableW(name_.c_str(), nullptr, 0); n > 0) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), n));
      old_ = std::move(old);
    }
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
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
  // Whatever this process was started with, the lookup here sees none of these settings.
  ScopedVariable no_browser_folder_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt};
  ScopedVariable no_channel_preference_{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", std::nullopt};
  ScopedVariable no_user_data_folder_{L"WEBVIEW2_USER_DATA_FOLDER", std::nullopt};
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

// A setting an administrator or developer makes: an environment variable of this process, or a
// policy value named by this test program's file name.
enum class SetIn { environment, machine_policy, user_policy };
struct Setting {
  SetIn where;
  const wchar_t* name;   // the variable, or the policy's setting key
  const wchar_t* value;  // a folder below the test's root when `folder`
  bool folder = false;
  DWORD type = REG_SZ;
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
  constexpr int kStable = 0, kBeta = 1, kDev = 2, kCanary = 3;
  struct Case {
    const char* name;
    std::vector<Folder> folders;
    std::vector<Registration> registrations;
    const wchar_t* expected;      // the folder found, or nullptr
    const char* expected_source;  // where it was found ("{program}": this test program's file name)
    const char* too_old;          // the refused version named in the message, or ""
    std::vector<Setting> settings = {};
  };
  const std::wstring program_name = system_runtime_sources().program_name;
  const std::string program = narrow(program_name);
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
      {"per machine beats per user",
       {{L"user\\121.0.2277.83", true}, {L"machine\\120.0.2210.91", true}},
       {{Where::user, kStable, Record::clients, L"user", L"121.0.2277.83"},
        {Where::machine32, kStable, Record::clients, L"machine", L"120.0.2210.91"}},
       L"machine\\120.0.2210.91",
       "per machine (32-bit view)",
       ""},
      {"the 64-bit machine view beats per user",
       {{L"user\\121.0.2277.83", true}, {L"machine\\120.0.2210.91", true}},
       {{Where::user, kStable, Record::client_state, L"user\\121.0.2277.83", nullptr},
        {Where::machine64, kStable, Record::clients, L"machine", L"120.0.2210.91"}},
       L"machine\\120.0.2210.91",
       "per machine",
       ""},
      {"per user when the machine's key is an uninstalled 0.0.0.0",
       {{L"gone\\0.0.0.0", true}, {L"user\\120.0.2210.91", true}},
       {{Where::machine32, kStable, Record::clients, L"gone", L"0.0.0.0"},
        {Where::user, kStable, Record::clients, L"user", L"120.0.2210.91"}},
       L"user\\120.0.2210.91",
       "per user",
       ""},
      {"the stable runtime per user beats a Beta per machine",
       {{L"beta\\125.0.2535.13", true}, {L"user\\120.0.2210.91", true}},
       {{Where::machine32, kBeta, Record::clients, L"beta", L"125.0.2535.13"},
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
      {"channel preference 1 in the environment: Canary per user before the stable runtime per machine",
       {{L"canary\\127.0.2610.3", true}, {L"machine\\120.0.2210.91", true}, {L"beta\\125.0.2535.13", true}},
       {{Where::machine64, kStable, Record::clients, L"machine", L"120.0.2210.91"},
        {Where::machine32, kBeta, Record::clients, L"beta", L"125.0.2535.13"},
        {Where::user, kCanary, Record::client_state, L"canary\\127.0.2610.3", nullptr}},
       L"canary\\127.0.2610.3",
       "per user, Canary, EBWebView",
       "",
       {{SetIn::environment, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}}},
      {"channel preference 1 as the user's policy (a DWORD) for this program: Dev before Beta",
       {{L"dev\\126.0.2566.1", true}, {L"beta\\125.0.2535.13", true}},
       {{Where::machine32, kBeta, Record::clients, L"beta", L"125.0.2535.13"},
        {Where::user, kDev, Record::clients, L"dev", L"126.0.2566.1"}},
       L"dev\\126.0.2566.1",
       "per user, Dev",
       "",
       {{SetIn::user_policy, L"ReleaseChannelPreference", L"1", false, REG_DWORD}}},
      {"a browser folder in the environment wins over every registration",
       {{L"machine\\120.0.2210.91", true}, {L"fixed", true}},
       {{Where::machine32, kStable, Record::clients, L"machine", L"120.0.2210.91"}},
       L"fixed",
       "fixed-version folder from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       "",
       {{SetIn::environment, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"fixed", true}}},
      {"a browser folder in the machine's policy for this program, as an expandable string",
       {{L"user\\120.0.2210.91", true}, {L"fixed", true}},
       {{Where::user, kStable, Record::clients, L"user", L"120.0.2210.91"}},
       L"fixed",
       "fixed-version folder from policy BrowserExecutableFolder (HKLM, {program})",
       "",
       {{SetIn::environment, L"PARLOWICK_LOADER_TEST_ROOT", L"", true},
        {SetIn::machine_policy, L"BrowserExecutableFolder", L"%PARLOWICK_LOADER_TEST_ROOT%\\fixed", false,
         REG_EXPAND_SZ}}},
      {"Microsoft Edge's own folder as the browser folder is refused, not passed over",
       {{L"machine\\120.0.2210.91", true}, {L"Microsoft\\Edge\\Application\\120.0.2210.91", true}},
       {{Where::machine32, kStable, Record::clients, L"machine", L"120.0.2210.91"}},
       nullptr,
       nullptr,
       "",
       {{SetIn::user_policy, L"BrowserExecutableFolder", L"Microsoft\\Edge\\Application\\120.0.2210.91", true}}},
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
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    for (const auto& setting : c.settings) {
      const std::wstring value = !setting.folder  ? setting.value
                                 : *setting.value ? (root / setting.value).wstring()
                                                  : root.wstring();
      if (setting.where == SetIn::environment) {
        variables.push_back(std::make_unique<ScopedVariable>(setting.name, value));
      } else {
        keys.write(setting.where == SetIn::machine_policy ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, 0,
                   std::wstring(kPolicyKey) + L"\\" + setting.name, program_name.c_str(), value, setting.type);
      }
    }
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
    std::string source = c.expected_source;
    if (const auto at = source.find("{program}"); at != std::string::npos) source.replace(at, 9, program);
    EXPECT_EQ(lookup.found->source, source);
    const bool fixed = source.starts_with("fixed-version folder");
    EXPECT_EQ(lookup.found->fixed, fixed);
    EXPECT_EQ(lookup.found->version, fixed ? "" : narrow(fs::path(c.expected).filename().wstring()));
  }
}

// A made-up registry and environment for the lookup.
struct MadeUpSystem {
  std::map<std::wstring, std::wstring> values;     // see at()
  std::map<std::wstring, std::wstring> variables;  // name -> value

  static std::wstring at(HKEY root, REGSAM view, const std::wstring& key, const std::wstring& name) {
    return std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM" : L"HKCU") + L"|" + std::to_wstring(view) + L"|" + key +
           L"|" + name;
  }
  void policy(HKEY root, const wchar_t* setting, const wchar_t* name, const wchar_t* value) {
    values[at(root, 0, std::wstring(kPolicyKey) + L"\\" + setting, name)] = value;
  }
  RuntimeSources sources() const {
    RuntimeSources sources;
    sources.registry = [this](HKEY root, REGSAM view, const std::wstring& key,
                              const std::wstring& name) -> std::optional<std::wstring> {
      const auto it = values.find(at(root, view, key, name));
      return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    sources.environment = [this](const std::wstring& name) -> std::optional<std::wstring> {
      const auto it = variables.find(name);
      return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    sources.program_name = L"parlowick.exe";
    sources.program_folder = L"C:\\Programs\\Parlowick";
    return sources;
  }
};

TEST(RuntimeOverrides, EachSettingComesFromTheEnvironmentThenTheMachinesPolicyThenTheUsers) {
  const HKEY kMachine = HKEY_LOCAL_MACHINE;
  const HKEY kUser = HKEY_CURRENT_USER;
  struct Policy {
    HKEY root;
    const wchar_t* setting;
    const wchar_t* name;  // the value's name: a program's file name or "*"
    const wchar_t* value;
  };
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> environment;
    std::vector<Policy> policies;
    const wchar_t* browser_folder;  // nullptr: none set
    const char* browser_from;
    bool least_stable_first;
    const wchar_t* user_data_folder;  // nullptr: none set
    const char* user_data_from;
  };
  const Case cases[] = {
      {"nothing set", {}, {}, nullptr, "", false, nullptr, ""},
      {"the environment alone",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\rt\\fixed"},
        {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"},
        {L"WEBVIEW2_USER_DATA_FOLDER", L"D:\\data"}},
       {},
       L"C:\\rt\\fixed",
       "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       true,
       L"D:\\data",
       "WEBVIEW2_USER_DATA_FOLDER"},
      {"the environment before the machine's policy for this program",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\env"}, {L"WEBVIEW2_USER_DATA_FOLDER", L"D:\\env"}},
       {{kMachine, L"BrowserExecutableFolder", L"parlowick.exe", L"C:\\policy"},
        {kMachine, L"UserDataFolder", L"parlowick.exe", L"D:\\policy"}},
       L"C:\\env",
       "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       false,
       L"D:\\env",
       "WEBVIEW2_USER_DATA_FOLDER"},
      {"an empty variable counts as not set",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L""}},
       {{kMachine, L"BrowserExecutableFolder", L"*", L"C:\\policy"}},
       L"C:\\policy",
       "policy BrowserExecutableFolder (HKLM, *)",
       false,
       nullptr,
       ""},
      {"the machine's policy for every program before the user's for this one",
       {},
       {{kUser, L"BrowserExecutableFolder", L"parlowick.exe", L"C:\\user"},
        {kMachine, L"BrowserExecutableFolder", L"*", L"C:\\machine"}},
       L"C:\\machine",
       "policy BrowserExecutableFolder (HKLM, *)",
       false,
       nullptr,
       ""},
      {"this program's value before the one for every program",
       {},
       {{kMachine, L"BrowserExecutableFolder", L"*", L"C:\\any"},
        {kMachine, L"BrowserExecutableFolder", L"parlowick.exe", L"C:\\ours"}},
       L"C:\\ours",
       "policy BrowserExecutableFolder (HKLM, parlowick.exe)",
       false,
       nullptr,
       ""},
      {"another program's value does not apply",
       {},
       {{kMachine, L"BrowserExecutableFolder", L"other.exe", L"C:\\other"},
        {kUser, L"UserDataFolder", L"other.exe", L"D:\\other"},
        {kUser, L"ReleaseChannelPreference", L"other.exe", L"1"}},
       nullptr,
       "",
       false,
       nullptr,
       ""},
      {"the user's policy where the machine has none",
       {},
       {{kUser, L"BrowserExecutableFolder", L"*", L"C:\\user"},
        {kUser, L"ReleaseChannelPreference", L"parlowick.exe", L"1"}},
       L"C:\\user",
       "policy BrowserExecutableFolder (HKCU, *)",
       true,
       nullptr,
       ""},
      {"a user data folder for every program does not apply; this program's does",
       {},
       {{kMachine, L"UserDataFolder", L"*", L"D:\\any"}, {kUser, L"UserDataFolder", L"parlowick.exe", L"D:\\ours"}},
       nullptr,
       "",
       false,
       L"D:\\ours",
       "policy UserDataFolder (HKCU, parlowick.exe)"},
      {"the environment's channel preference holds against a policy",
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"0"}},
       {{kMachine, L"ReleaseChannelPreference", L"*", L"1"}},
       nullptr,
       "",
       false,
       nullptr,
       ""},
      {"only 1 reverses the channels",
       {},
       {{kMachine, L"ReleaseChannelPreference", L"*", L"2"}},
       nullptr,
       "",
       false,
       nullptr,
       ""},
      {"relative folders start at the program's folder",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"runtime\\fixed"}},
       {{kMachine, L"UserDataFolder", L"parlowick.exe", L"data"}},
       L"C:\\Programs\\Parlowick\\runtime\\fixed",
       "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       false,
       L"C:\\Programs\\Parlowick\\data",
       "policy UserDataFolder (HKLM, parlowick.exe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MadeUpSystem system;
    system.variables = c.environment;
    for (const auto& p : c.policies) system.policy(p.root, p.setting, p.name, p.value);
    const auto overrides = read_overrides(system.sources());
    EXPECT_EQ(overrides.browser_folder, c.browser_folder ? std::optional(fs::path(c.browser_folder)) : std::nullopt);
    EXPECT_EQ(overrides.browser_folder_from, c.browser_from);
    EXPECT_EQ(overrides.least_stable_first, c.least_stable_first);
    EXPECT_EQ(overrides.user_data_folder,
              c.user_data_folder ? std::optional(fs::path(c.user_data_folder)) : std::nullopt);
    EXPECT_EQ(overrides.user_data_folder_from, c.user_data_from);
  }
}

TEST(RuntimeOverrides, TheLookupTakesTheSetFoldersOverTheProgramsOwn) {
  MadeUpSystem system;
  system.variables[L"WEBVIEW2_USER_DATA_FOLDER"] = L"D:\\data";
  system.policy(HKEY_CURRENT_USER, L"BrowserExecutableFolder", L"*", L"Z:\\no\\runtime\\here");
  const auto lookup = find_runtime(fs::path(L"C:\\the\\programs\\own"), system.sources());
  EXPECT_FALSE(lookup.found);
  EXPECT_NE(lookup.tried.find("Z:\\no\\runtime\\here"), std::string::npos) << lookup.tried;
  EXPECT_NE(lookup.tried.find("policy BrowserExecutableFolder (HKCU, *)"), std::string::npos) << lookup.tried;
  EXPECT_EQ(lookup.user_data_folder, fs::path(L"D:\\data"));
}

TEST(RuntimeOrder, ChannelsOutsidePlacesMachineBeforeUserAndCanaryFirstWhenReversed) {
  // Every channel registered in every place, none of them with a browser DLL: the order of the
  // candidates is the whole order of the search.
  MadeUpSystem system;
  const struct {
    HKEY root;
    REGSAM view;
    const wchar_t* software;
  } places[] = {{HKEY_CURRENT_USER, 0, L"Software\\"},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"SOFTWARE\\"},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"SOFTWARE\\"}};
  for (const auto& place : places) {
    for (const auto& channel : kRuntimeChannels) {
      const std::wstring key = std::wstring(place.software) + L"Microsoft\\EdgeUpdate\\Clients\\" + channel.guid;
      system.values[MadeUpSystem::at(place.root, place.view, key, L"pv")] = L"120.0.2210.91";
      system.values[MadeUpSystem::at(place.root, place.view, key, L"location")] = L"Z:\\nowhere";
    }
  }
  auto order = [&](bool least_stable_first) {
    std::vector<std::string> sources;
    for (const auto& c : registered_candidates(system.sources(), least_stable_first)) {
      sources.push_back(c.runtime.source);
    }
    return sources;
  };
  const std::vector<std::string> most_stable_first = {
      "per machine (32-bit view)",         "per machine",         "per user",
      "per machine (32-bit view), Beta",   "per machine, Beta",   "per user, Beta",
      "per machine (32-bit view), Dev",    "per machine, Dev",    "per user, Dev",
      "per machine (32-bit view), Canary", "per machine, Canary", "per user, Canary",
  };
  EXPECT_EQ(order(false), most_stable_first);
  const std::vector<std::string> least_stable_first = {
      "per machine (32-bit view), Canary", "per machine, Canary", "per user, Canary",
      "per machine (32-bit view), Dev",    "per machine, Dev",    "per user, Dev",
      "per machine (32-bit view), Beta",   "per machine, Beta",   "per user, Beta",
      "per machine (32-bit view)",         "per machine",         "per user",
  };
  EXPECT_EQ(order(true), least_stable_first);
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
