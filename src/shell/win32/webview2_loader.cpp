#include "shell/win32/webview2_loader.hpp"

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"

namespace parlowick::shell::win32 {

namespace {

using platform::win::narrow;

// A value as text: strings (expandable ones expanded) and DWORDs; nullopt for other types.
std::optional<std::wstring> read_text(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  if (type == REG_DWORD) {
    DWORD number = 0;
    bytes = sizeof number;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD) {
      return std::nullopt;
    }
    return std::to_wstring(number);
  }
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (type == REG_EXPAND_SZ) {
    const DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    if (n == 0) return value;
    std::wstring expanded(n, L'\0');
    if (ExpandEnvironmentStringsW(value.c_str(), expanded.data(), n) == 0) return value;
    expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
    return expanded;
  }
  return value;
}

std::optional<std::wstring> system_registry(HKEY root, REGSAM view, const std::wstring& path,
                                            const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
  auto value = read_text(key, name.c_str());
  RegCloseKey(key);
  return value;
}

std::optional<std::wstring> system_environment(const std::wstring& name) {
  const auto value = platform::env(narrow(name));
  if (!value || value->empty()) return std::nullopt;
  return platform::win::widen(*value);
}

struct Place {
  HKEY root;
  const wchar_t* software;
  REGSAM view;
  const char* name;
  // Where the runtime installs itself when the registration names no folder.
  const wchar_t* default_base_env;
};

// Per machine first, as Microsoft's own environment creation looks: a per-user runtime is left
// behind, no longer updated, once the machine-wide one takes over.
const Place kPlaces[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\", KEY_WOW64_32KEY, "per machine (32-bit view)", L"ProgramFiles(x86)"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\", KEY_WOW64_64KEY, "per machine", L"ProgramFiles"},
    {HKEY_CURRENT_USER, L"Software\\", 0, "per user", L"LOCALAPPDATA"},
};

// An uninstalled runtime leaves its key behind with this version.
constexpr std::string_view kUninstalledVersion = "0.0.0.0";

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::wstring> read_value(const RuntimeSources& sources, const Place& place, const std::wstring& key_path,
                                       const wchar_t* name) {
  if (!sources.registry) return std::nullopt;
  return sources.registry(place.root, place.view, place.software + key_path, name);
}

std::optional<std::wstring> non_empty(std::optional<std::wstring> value) {
  return value && !value->empty() ? value : std::nullopt;
}

// One setting from the environment variable, else the machine's policy, else the user's; `from`
// says where it was found.
std::optional<std::wstring> read_setting(const RuntimeSources& sources, const wchar_t* variable, const wchar_t* policy,
                                         bool any_program, std::string* from) {
  if (sources.environment) {
    if (auto value = non_empty(sources.environment(variable))) {
      *from = narrow(variable);
      return value;
    }
  }
  if (!sources.registry) return std::nullopt;
  const std::wstring key = std::wstring(kPolicyKey) + L"\\" + policy;
  const struct {
    HKEY root;
    const char* name;
  } roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
  for (const auto& root : roots) {
    std::vector<std::wstring> names;
    if (!sources.program_name.empty()) names.push_back(sources.program_name);
    if (any_program) names.emplace_back(L"*");
    for (const auto& name : names) {
      if (auto value = non_empty(sources.registry(root.root, 0, key, name))) {
        *from = "policy " + narrow(policy) + " (" + root.name + ", " + narrow(name) + ")";
        return value;
      }
    }
  }
  return std::nullopt;
}

// Folders in the settings may be relative to the program's own folder.
std::filesystem::path from_program_folder(const RuntimeSources& sources, const std::wstring& text) {
  std::filesystem::path folder(text);
  return folder.is_relative() && !sources.program_folder.empty() ? sources.program_folder / folder : folder;
}

// Microsoft Edge's own folder, which the runtime refuses to be run from.
bool is_edge_browser_folder(const std::filesystem::path& folder) {
  std::wstring text = folder.wstring() + L"\\";
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return c == L'/' ? L'\\' : towlower(c); });
  return text.find(L"\\edge\\application\\") != std::wstring::npos;
}

std::optional<std::vector<unsigned long>> parse_version(std::string_view text) {
  std::vector<unsigned long> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, dot - at);
    if (part.empty() || part.size() > 9) return std::nullopt;
    unsigned long value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    parts.push_back(value);
    if (dot == text.size()) return parts;
    at = dot + 1;
  }
}

RuntimeCandidate candidate_at(const std::filesystem::path& folder, std::string version, std::string source) {
  RuntimeCandidate candidate;
  candidate.runtime.folder = folder;
  candidate.runtime.dll = browser_dll_in(folder);
  candidate.runtime.version = std::move(version);
  candidate.runtime.source = std::move(source);
  candidate.has_dll = is_file(candidate.runtime.dll);
  return candidate;
}

// `EBWebView` names the versioned folder itself, or the folder holding versioned folders: then the
// newest of those that holds the browser DLL (the newest of all when none does).
std::optional<RuntimeCandidate> client_state_candidate(const std::filesystem::path& named, const std::string& source) {
  const std::string name = narrow(named.filename().wstring());
  const std::string version = parse_version(name) ? name : std::string();
  auto direct = candidate_at(named, version, source);
  if (direct.has_dll) return direct;
  std::optional<RuntimeCandidate> best;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(named, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const std::string sub = narrow(it->path().filename().wstring());
    if (!parse_version(sub) || sub == kUninstalledVersion) continue;
    auto candidate = candidate_at(it->path(), sub, source);
    const bool better = !best || (candidate.has_dll && !best->has_dll) ||
                        (candidate.has_dll == best->has_dll && compare_versions(sub, best->runtime.version) > 0);
    if (better) best = std::move(candidate);
  }
  return best ? best : std::optional<RuntimeCandidate>(std::move(direct));
}

}  // namespace

std::filesystem::path browser_dll_in(const std::filesystem::path& runtime_folder) {
  return runtime_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a), right = parse_version(b);
  if (!left || !right) return std::nullopt;
  const std::size_t parts = std::max(left->size(), right->size());
  left->resize(parts, 0);
  right->resize(parts, 0);
  if (*left == *right) return 0;
  return *left < *right ? -1 : 1;
}

RuntimeSources system_runtime_sources() {
  RuntimeSources sources;
  sources.registry = &system_registry;
  sources.environment = &system_environment;
  const auto program = platform::executable_path();
  sources.program_name = program.filename().wstring();
  sources.program_folder = program.parent_path();
  return sources;
}

RuntimeOverrides read_overrides(const RuntimeSources& sources) {
  RuntimeOverrides overrides;
  std::string preference_from;
  if (auto folder = read_setting(sources, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", true,
                                 &overrides.browser_folder_from)) {
    overrides.browser_folder = from_program_folder(sources, *folder);
  }
  if (auto preference = read_setting(sources, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference", true,
                                     &preference_from)) {
    overrides.least_stable_first = *preference == L"1";
  }
  if (auto folder = read_setting(sources, L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", false,
                                 &overrides.user_data_folder_from)) {
    overrides.user_data_folder = from_program_folder(sources, *folder);
  }
  return overrides;
}

std::vector<RuntimeCandidate> registered_candidates(const RuntimeSources& sources, bool least_stable_first) {
  std::vector<const RuntimeChannel*> channels;
  for (const auto& channel : kRuntimeChannels) channels.push_back(&channel);
  if (least_stable_first) std::reverse(channels.begin(), channels.end());
  std::vector<RuntimeCandidate> found;
  for (const RuntimeChannel* channel : channels) {
    const bool stable = channel == &kRuntimeChannels[0];
    for (const auto& place : kPlaces) {
      std::string source = place.name;
      if (!stable) source += std::string(", ") + channel->name;
      // The updater's record of the folder it installed.
      if (auto named = read_value(sources, place, std::wstring(L"Microsoft\\EdgeUpdate\\ClientState\\") + channel->guid,
                                  L"EBWebView");
          named && !named->empty()) {
        if (auto candidate = client_state_candidate(*named, source + ", EBWebView")) {
          found.push_back(std::move(*candidate));
        }
      }
      // The client registration: version and install folder.
      const std::wstring clients = std::wstring(L"Microsoft\\EdgeUpdate\\Clients\\") + channel->guid;
      auto version = read_value(sources, place, clients, L"pv");
      if (!version || version->empty()) continue;
      auto location = read_value(sources, place, clients, L"location");
      std::filesystem::path base;
      if (location && !location->empty()) {
        base = *location;
      } else if (auto env = sources.environment ? non_empty(sources.environment(place.default_base_env)) : std::nullopt;
                 stable && env) {
        base = std::filesystem::path(*env) / L"Microsoft" / L"EdgeWebView" / L"Application";
      } else {
        continue;
      }
      found.push_back(candidate_at(base / *version, narrow(*version), source));
    }
  }
  return found;
}

RuntimeChoice choose_runtime(const std::vector<RuntimeCandidate>& candidates, std::string_view minimum) {
  RuntimeChoice choice;
  for (const auto& candidate : candidates) {
    const std::string& version = candidate.runtime.version;
    if (!candidate.has_dll || version == kUninstalledVersion) continue;
    if (!version.empty()) {
      const auto order = compare_versions(version, minimum);
      if (!order) continue;  // not a version we can read
      if (*order < 0) {
        if (choice.too_old_version.empty()) choice.too_old_version = version;
        continue;
      }
    }
    choice.found = candidate.runtime;
    choice.too_old_version.clear();
    return choice;
  }
  if (!choice.too_old_version.empty()) {
    choice.tried = "the WebView2 runtime found (" + choice.too_old_version + ") is older than " + std::string(minimum);
  } else {
    choice.tried = "no WebView2 runtime is registered per machine or per user";
  }
  return choice;
}

std::vector<RuntimeFolder> registered_runtimes(const RuntimeSources& sources) {
  std::vector<RuntimeFolder> found;
  for (auto& candidate : registered_candidates(sources)) {
    const std::string& version = candidate.runtime.version;
    if (!candidate.has_dll || version == kUninstalledVersion) continue;
    if (!version.empty() && !parse_version(version)) continue;
    bool seen = false;
    for (const auto& earlier : found) seen = seen || earlier.dll == candidate.runtime.dll;
    if (!seen) found.push_back(std::move(candidate.runtime));
  }
  return found;
}

RuntimeLookup find_runtime(const std::optional<std::filesystem::path>& fixed_folder, const RuntimeSources& sources) {
  const RuntimeOverrides overrides = read_overrides(sources);
  RuntimeLookup lookup;
  lookup.user_data_folder = overrides.user_data_folder;
  const std::optional<std::filesystem::path>& folder =
      overrides.browser_folder ? overrides.browser_folder : fixed_folder;
  if (folder) {
    RuntimeFolder runtime;
    runtime.folder = *folder;
    runtime.dll = browser_dll_in(*folder);
    runtime.fixed = true;
    runtime.source = "fixed-version folder";
    if (overrides.browser_folder) runtime.source += " from " + overrides.browser_folder_from;
    if (is_edge_browser_folder(*folder)) {
      lookup.tried = narrow(folder->wstring()) + " (" + runtime.source +
                     ") is Microsoft Edge's own folder, which the WebView2 runtime does not run from";
    } else if (is_file(runtime.dll)) {
      lookup.found = std::move(runtime);
    } else {
      lookup.tried = "no " + narrow(runtime.dll.wstring()) + " (" + runtime.source + ")";
    }
    return lookup;
  }
  static_cast<RuntimeChoice&>(lookup) =
      choose_runtime(registered_candidates(sources, overrides.least_stable_first), kMinimumRuntimeVersion);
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

std::string runtime_missing_text(const std::string& too_old_version) {
  const std::string found = too_old_version.empty() ? "" : " (found version " + too_old_version + ", too old)";
  return "Parlowick needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on "
         "this computer" +
         found + ".\n\nInstall the Evergreen WebView2 Runtime from " + kRuntimeDownloadUrl +
         " and start Parlowick again.";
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
