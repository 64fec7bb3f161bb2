#include "shell/win32/webview2_loader.hpp"

#include <objbase.h>

#include <cwchar>

#include "platform/windows/win_error.hpp"

namespace parlowick::shell::win32 {

namespace {

using platform::win::narrow;

std::optional<std::wstring> read_string(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::filesystem::path known_env_folder(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::filesystem::path(buffer) : std::filesystem::path();
}

struct Place {
  HKEY root;
  const wchar_t* software;
  REGSAM view;
  const char* name;
  // Where the runtime installs itself when the registration names no folder.
  const wchar_t* default_base_env;
};

// An uninstalled runtime leaves its key behind with this version.
constexpr std::wstring_view kUninstalledVersion = L"0.0.0.0";

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::filesystem::path browser_dll_in(const std::filesystem::path& runtime_folder) {
  return runtime_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

std::vector<RuntimeFolder> registered_runtimes() {
  const Place kPlaces[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\", KEY_WOW64_32KEY, "per machine (32-bit view)", L"ProgramFiles(x86)"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\", KEY_WOW64_64KEY, "per machine", L"ProgramFiles"},
      {HKEY_CURRENT_USER, L"Software\\", 0, "per user", L"LOCALAPPDATA"},
  };
  std::vector<RuntimeFolder> found;
  for (const auto& place : kPlaces) {
    const std::wstring path = std::wstring(place.software) + kRuntimeClientKey;
    HKEY key = nullptr;
    if (RegOpenKeyExW(place.root, path.c_str(), 0, KEY_QUERY_VALUE | place.view, &key) != ERROR_SUCCESS) continue;
    auto version = read_string(key, L"pv");
    auto location = read_string(key, L"location");
    RegCloseKey(key);
    if (!version || version->empty() || *version == kUninstalledVersion) continue;
    std::filesystem::path base;
    if (location && !location->empty()) {
      base = *location;
    } else if (auto env = known_env_folder(place.default_base_env); !env.empty()) {
      base = env / L"Microsoft" / L"EdgeWebView" / L"Application";
    } else {
      continue;
    }
    RuntimeFolder runtime;
    runtime.folder = base / *version;
    runtime.dll = browser_dll_in(runtime.folder);
    runtime.version = narrow(*version);
    runtime.source = place.name;
    if (!is_file(runtime.dll)) continue;
    bool seen = false;
    for (const auto& earlier : found) seen = seen || earlier.dll == runtime.dll;
    if (!seen) found.push_back(std::move(runtime));
  }
  return found;
}

RuntimeLookup find_runtime(const std::optional<std::filesystem::path>& fixed_folder) {
  RuntimeLookup lookup;
  if (fixed_folder) {
    RuntimeFolder runtime;
    runtime.folder = *fixed_folder;
    runtime.dll = browser_dll_in(*fixed_folder);
    runtime.fixed = true;
    runtime.source = "fixed-version folder";
    if (is_file(runtime.dll)) {
      lookup.found = std::move(runtime);
    } else {
      lookup.tried = "no " + narrow(runtime.dll.wstring());
    }
    return lookup;
  }
  auto registered = registered_runtimes();
  if (!registered.empty()) {
    lookup.found = std::move(registered.front());
  } else {
    lookup.tried = "no WebView2 runtime is registered per machine or per user";
  }
  return lookup;
}

Result<RuntimeLibrary> RuntimeLibrary::load(const RuntimeFolder& runtime) {
  // The DLL's own folder first, for the libraries beside it.
  HMODULE module = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return fail("cannot load " + narrow(runtime.dll.wstring()) + ": " + platform::win::last_error_text());
  }
  auto* entry = GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal");
  if (entry == nullptr) {
    FreeLibrary(module);
    return fail(narrow(runtime.dll.wstring()) + " has no environment entry point");
  }
  return RuntimeLibrary(module, reinterpret_cast<CreateFn>(reinterpret_cast<void*>(entry)), runtime);
}

RuntimeLibrary::RuntimeLibrary(RuntimeLibrary&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(std::exchange(other.create_, nullptr)),
      runtime_(std::move(other.runtime_)) {}

RuntimeLibrary::~RuntimeLibrary() {
  // The environment's objects run code of the DLL until the process ends: it stays loaded.
  module_ = nullptr;
}

HRESULT RuntimeLibrary::create_environment(const std::filesystem::path& user_data,
                                           ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  if (create_ == nullptr) return E_UNEXPECTED;
  return create_(true, runtime_.fixed ? 1 : 0, user_data.c_str(), options, handler);
}

std::string runtime_missing_text() {
  return std::string(
             "Parlowick needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on "
             "this computer.\n\nInstall the Evergreen WebView2 Runtime from ") +
         kRuntimeDownloadUrl + " and start Parlowick again.";
}

// ---------------------------------------------------------------------------------------------

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Strings handed out through COM are the caller's to free with CoTaskMemFree.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.c_str(), text.size() + 1);
  return S_OK;
}

class EnvironmentOptions final : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring target) : target_(std::move(target)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return hand_out(args_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    args_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return hand_out(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  friend class ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions>;
  ~EnvironmentOptions() = default;
  std::wstring args_, language_, target_;
};

#pragma GCC diagnostic pop

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring target_version) {
  return ComRef<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(std::move(target_version)));
}

}  // namespace parlowick::shell::win32
