#pragma once
// Finds the installed WebView2 runtime (or a fixed-version runtime folder), loads its browser DLL
// and starts the creation of a web-view environment from it. Windows only.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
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

struct RuntimeFolder {
  std::filesystem::path folder;  // the versioned folder holding msedgewebview2.exe
  std::filesystem::path dll;     // its browser DLL
  std::string version;           // empty for a fixed-version folder
  bool fixed = false;
  std::string source;  // where it was found, for messages
};

// The browser DLL inside a runtime folder.
std::filesystem::path browser_dll_in(const std::filesystem::path& runtime_folder);

// The registered Evergreen runtimes whose browser DLL exists, best first: per machine (32-bit
// registry view, then the 64-bit one), then per user.
std::vector<RuntimeFolder> registered_runtimes();

struct RuntimeLookup {
  std::optional<RuntimeFolder> found;
  // When nothing was found: what was looked at, for the log.
  std::string tried;
};

// `fixed_folder` (a fixed-version runtime folder) wins when given; it must hold the browser DLL.
RuntimeLookup find_runtime(const std::optional<std::filesystem::path>& fixed_folder);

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

// The text the user sees when no runtime can be found.
std::string runtime_missing_text();

// Environment options of our own: the runtime reads the version the host was written for.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring target_version);

}  // namespace parlowick::shell::win32
