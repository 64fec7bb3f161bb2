#pragma once
// Finds the installed WebView2 runtime (or a fixed-version runtime folder), loads its browser DLL
// and starts the creation of a web-view environment from it. Windows only.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/win32/com_callback.hpp"
#include "shell/win32/webview2_interfaces.hpp"
#include "util/result.hpp"

namespace parlowick::shell::win32 {

// Where the user gets the runtime.
inline constexpr char kRuntimeDownloadUrl[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The runtime's client registration below HKLM\SOFTWARE or HKCU\Software.
inline constexpr wchar_t kRuntimeClientKey[] =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The runtime the host was written for: the interfaces it declares came with this release. Older
// runtimes are not used, and the runtime is told this version for a fixed-version folder.
inline constexpr char kMinimumRuntimeVersion[] = "86.0.616.0";

// The channels the runtime is installed under, most stable first: the WebView2 Runtime itself,
// then Microsoft Edge Beta, Dev and Canary, whose folders carry the same browser DLL.
struct RuntimeChannel {
  const wchar_t* guid;
  const char* name;
};
inline constexpr RuntimeChannel kRuntimeChannels[] = {
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "stable"},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", "Beta"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", "Dev"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", "Canary"},
};

struct RuntimeFolder {
  std::filesystem::path folder;  // the versioned folder holding msedgewebview2.exe
  std::filesystem::path dll;     // its browser DLL
  std::string version;           // empty for a fixed-version folder or a folder not named by version
  bool fixed = false;
  std::string source;  // where it was found, for messages
};

// The browser DLL inside a runtime folder.
std::filesystem::path browser_dll_in(const std::filesystem::path& runtime_folder);

// Dotted numeric versions, part by part (missing parts count as 0): <0, 0 or >0 like strcmp.
// Nullopt when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What the lookup reads: the registry, the environment and this program's own name. The system's
// own by default; tests hand in made-up ones to show the order of precedence.
struct RuntimeSources {
  // A value as text: REG_SZ, REG_EXPAND_SZ (expanded) or a REG_DWORD's decimal digits. Nullopt
  // when the key or the value is missing. `key` lies below `root` ("SOFTWARE\..."), read in `view`.
  std::function<std::optional<std::wstring>(HKEY root, REGSAM view, const std::wstring& key, const std::wstring& name)>
      registry;
  // An environment variable; nullopt when it is not set.
  std::function<std::optional<std::wstring>(const std::wstring& name)> environment;
  std::wstring program_name;             // this program's file name, which names its policy values
  std::filesystem::path program_folder;  // where relative folders in the settings start
};
RuntimeSources system_runtime_sources();

// The policy key below HKLM or HKCU holding one key per setting; each setting's values are named
// by a program's file name, or "*" for every program.
inline constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2";

// What an administrator (a policy) or a developer (an environment variable) set for the runtime.
// Each setting on its own: the environment variable when it is set and not empty, else the
// machine's policy, else the user's; within a policy key the value named by this program before
// the one named "*" ("*" never names a user data folder: each program keeps its own). This is the
// order Microsoft documents for its own environment creation, which looks at the registry only
// where no environment variable is set. A setting wins over the program's own choice.
struct RuntimeOverrides {
  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or BrowserExecutableFolder: a fixed-version runtime folder,
  // used instead of any registered runtime.
  std::optional<std::filesystem::path> browser_folder;
  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE or ReleaseChannelPreference set to 1: the channels are
  // searched least stable first (Canary, Dev, Beta, then the WebView2 Runtime itself).
  bool least_stable_first = false;
  // WEBVIEW2_USER_DATA_FOLDER or UserDataFolder: where the environment keeps its data.
  std::optional<std::filesystem::path> user_data_folder;
  // Where the folders were set ("WEBVIEW2_..." or "policy <setting> (HKLM, <value name>)"), for messages.
  std::string browser_folder_from;
  std::string user_data_folder_from;
};
RuntimeOverrides read_overrides(const RuntimeSources& sources);

// One runtime a registration names, in the order of preference it was read in.
struct RuntimeCandidate {
  RuntimeFolder runtime;
  bool has_dll = false;  // its browser DLL exists
};

// Every runtime the registry names, best first, whether usable or not: per channel (the WebView2
// Runtime first, or Canary first when `least_stable_first`), per machine (32-bit registry view,
// then the 64-bit one), then per user; in each place the updater's ClientState `EBWebView`
// folder, then the Clients `pv` + `location` registration.
std::vector<RuntimeCandidate> registered_candidates(const RuntimeSources& sources = system_runtime_sources(),
                                                    bool least_stable_first = false);

struct RuntimeChoice {
  std::optional<RuntimeFolder> found;
  // When nothing usable was found but a runtime was refused as older than the minimum: its version.
  std::string too_old_version;
  // When nothing was found: what was looked at, for the log.
  std::string tried;
};

// The first candidate that holds its browser DLL, is installed (not "0.0.0.0") and is not older
// than `minimum`. A candidate whose version is unknown (a folder not named by version) is taken.
RuntimeChoice choose_runtime(const std::vector<RuntimeCandidate>& candidates, std::string_view minimum);

// The registered runtimes whose browser DLL exists and whose version is installed, best first
// (any version, without the minimum).
std::vector<RuntimeFolder> registered_runtimes(const RuntimeSources& sources = system_runtime_sources());

struct RuntimeLookup : RuntimeChoice {
  // The user data folder an administrator or developer set, to be used instead of the program's.
  std::optional<std::filesystem::path> user_data_folder;
};

// The browser folder an administrator or developer set wins; then `fixed_folder` (a fixed-version
// runtime folder) when given. Such a folder must hold the browser DLL and must not be Microsoft
// Edge's own (a path with "\Edge\Application\"), which the runtime refuses. Otherwise the best
// registered runtime of at least kMinimumRuntimeVersion.
RuntimeLookup find_runtime(const std::optional<std::filesystem::path>& fixed_folder,
                           const RuntimeSources& sources = system_runtime_sources());

// The browser DLL, loaded, with its environment-creation entry point.
class RuntimeLibrary {
 public:
  static Result<RuntimeLibrary> load(const RuntimeFolder& runtime);
  RuntimeLibrary(RuntimeLibrary&& other) noexcept;
  RuntimeLibrary& operator=(RuntimeLibrary&&) = delete;
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  ~RuntimeLibrary();

  // Starts creating the environment; `handler` is called later on this thread's message loop.
  HRESULT create_environment(const std::filesystem::path& user_data, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;
  const RuntimeFolder& runtime() const { return runtime_; }

 private:
  // The entry point's shape is not documented by Microsoft; it follows public descriptions of
  // the runtime's loader: (check running instance, runtime kind, user data folder, options,
  // handler). Kind 0 is an installed runtime, 1 a fixed-version folder.
  using CreateFn = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  RuntimeLibrary(HMODULE module, CreateFn create, RuntimeFolder runtime)
      : module_(module), create_(create), runtime_(std::move(runtime)) {}
  HMODULE module_ = nullptr;
  CreateFn create_ = nullptr;
  RuntimeFolder runtime_;
};

// The text the user sees when no runtime can be found; `too_old_version`, when given, is the
// version of a runtime found but refused as too old.
std::string runtime_missing_text(const std::string& too_old_version = {});

// Environment options of our own: the runtime reads the version the host was written for.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring target_version);

}  // namespace parlowick::shell::win32
