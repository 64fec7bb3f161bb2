// A stand-in for the WebView2 runtime's browser DLL, for tests under Wine (which has no runtime):
// it exports the environment-creation entry point the host's loader calls and implements the
// interfaces the host uses well enough to record what the host does (scripts, navigations, bounds)
// and to let a test act as the page (post messages, request resources, navigate, ask for
// permissions). Completions come later through its own message window, as the runtime's do.
// The test drives it through the FakeWebView2_* exports, on the shell's loop thread, and makes a
// step fail with FAKE_WEBVIEW2_FAIL (see failing()). Loaded into
// the program itself, where no test can reach those, it can act as the page on its own: with
// FAKE_WEBVIEW2_PAGE_CALLS set (command names, comma-separated), each document that loads calls
// those commands through the bridge, with the secret its bridge script carries.

#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/win32/com_callback.hpp"
#include "shell/win32/webview2_interfaces.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace parlowick::shell::win32;

namespace {

// IUnknown for a stand-in object answering to the given interface ids.
#define FAKE_UNKNOWN(...)                                                     \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { \
    for (const GUID* known : {&IID_IUnknown, __VA_ARGS__}) {                  \
      if (IsEqualIID(iid, *known)) {                                          \
        *out = this;                                                          \
        AddRef();                                                             \
        return S_OK;                                                          \
      }                                                                       \
    }                                                                         \
    *out = nullptr;                                                           \
    return E_NOINTERFACE;                                                     \
  }                                                                           \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }               \
  ULONG STDMETHODCALLTYPE Release() override {                                \
    const ULONG left = --refs_;                                               \
    if (left == 0) delete this;                                               \
    return left;                                                              \
  }                                                                           \
  std::atomic<ULONG> refs_{1};

LPWSTR hand_out(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The failure FAKE_WEBVIEW2_FAIL asks for, read at each step: "controller-start" (controller
// creation refused at once), "controller" (it completes with a failure), "script" (the document
// script refused at once), "script-done" (its addition completes with a failure).
constexpr HRESULT kFakeFailure = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
bool failing(const wchar_t* step) {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"FAKE_WEBVIEW2_FAIL", value, 64);
  return length > 0 && length < 64 && std::wcscmp(value, step) == 0;
}

// Work that runs later on the calling thread, through its message loop.
void later(std::function<void()> fn) {
  thread_local HWND window = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = +[](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_APP + 7) {
        std::unique_ptr<std::function<void()>> held(reinterpret_cast<std::function<void()>*>(lp));
        (*held)();
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    };
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"FakeWebView2Later";
    RegisterClassW(&cls);
    return CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  }();
  PostMessageW(window, WM_APP + 7, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

struct Response final : ICoreWebView2WebResourceResponse {
  FAKE_UNKNOWN(&ICoreWebView2WebResourceResponse::kIid)
  int status = 0;
  std::wstring headers;
  std::string body;
};

struct Settings final : ICoreWebView2Settings {
  FAKE_UNKNOWN(&ICoreWebView2Settings::kIid)
  std::map<std::string, BOOL> values;
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("messages", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return set("dialogs", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status bar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("dev tools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("menus", v); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set("host objects", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  HRESULT set(const char* name, BOOL v) {
    values[name] = v;
    return S_OK;
  }
};

struct MessageArgs final : ICoreWebView2WebMessageReceivedEventArgs {
  FAKE_UNKNOWN(&ICoreWebView2WebMessageReceivedEventArgs::kIid)
  std::wstring source, message;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = hand_out(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = hand_out(L"\"\"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = hand_out(message);
    return S_OK;
  }
};

struct NavigationArgs final : ICoreWebView2NavigationStartingEventArgs {
  FAKE_UNKNOWN(&ICoreWebView2NavigationStartingEventArgs::kIid)
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = hand_out(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v;
    return S_OK;
  }
};

struct NewWindowArgs final : ICoreWebView2NewWindowRequestedEventArgs {
  FAKE_UNKNOWN(&ICoreWebView2NewWindowRequestedEventArgs::kIid)
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = hand_out(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
};

struct PermissionArgs final : ICoreWebView2PermissionRequestedEventArgs {
  FAKE_UNKNOWN(&ICoreWebView2PermissionRequestedEventArgs::kIid)
  std::wstring uri;
  WebView2PermissionKind kind = kPermissionUnknown;
  WebView2PermissionState state = kPermissionDefault;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = hand_out(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(WebView2PermissionKind* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(WebView2PermissionState* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(WebView2PermissionState v) override {
    state = v;
    return S_OK;
  }
};

struct ProcessFailedArgs final : ICoreWebView2ProcessFailedEventArgs {
  FAKE_UNKNOWN(&ICoreWebView2ProcessFailedEventArgs::kIid)
  WebView2ProcessFailedKind kind = kUnknownProcessExited;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(WebView2ProcessFailedKind* out) override {
    *out = kind;
    return S_OK;
  }
};

struct Request final : ICoreWebView2WebResourceRequest {
  FAKE_UNKNOWN(&ICoreWebView2WebResourceRequest::kIid)
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = hand_out(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = hand_out(L"GET");
    return S_OK;
  }
};

struct ResourceArgs final : ICoreWebView2WebResourceRequestedEventArgs {
  FAKE_UNKNOWN(&ICoreWebView2WebResourceRequestedEventArgs::kIid)
  ComRef<Request> request{new Request};
  ComRef<Response> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response = ComRef<Response>::share(static_cast<Response*>(value));
    return S_OK;
  }
};

template <class Handler>
struct Handlers {
  std::vector<ComRef<Handler>> list;
  HRESULT add(Handler* handler, WebView2Token* token) {
    list.push_back(ComRef<Handler>::share(handler));
    token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
};

struct View final : ICoreWebView2 {
  FAKE_UNKNOWN(&ICoreWebView2::kIid)
  ComRef<Settings> settings{new Settings};
  std::wstring source;
  std::vector<std::wstring> document_scripts, executed_scripts, navigations, filters;
  // What happened, in order: "script" when a document script was added, "navigate" per navigation,
  // "reload" per reload.
  std::vector<std::string> order;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting, frame_navigation_starting;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings->AddRef();
    *out = settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = hand_out(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    order.push_back("navigate");
    navigations.push_back(uri);
    if (!navigate(uri, navigation_starting)) {
      source = uri;
      act_as_page();
    }
    return S_OK;
  }
  // The calls FAKE_WEBVIEW2_PAGE_CALLS names, posted as the loaded document's bridge would.
  void act_as_page() {
    wchar_t calls[1024] = {};
    const DWORD length = GetEnvironmentVariableW(L"FAKE_WEBVIEW2_PAGE_CALLS", calls, 1024);
    if (length == 0 || length >= 1024 || document_scripts.empty()) return;
    const std::wstring& script = document_scripts.back();
    const std::wstring key = L"var token = \"";
    const auto at = script.find(key);
    if (at == std::wstring::npos) return;
    const auto end = script.find(L'"', at + key.size());
    const std::wstring secret = script.substr(at + key.size(), end - at - key.size());
    std::wstring names(calls);
    names += L',';
    int id = 0;
    for (std::size_t from = 0, comma; (comma = names.find(L',', from)) != std::wstring::npos; from = comma + 1) {
      const std::wstring name = names.substr(from, comma - from);
      if (name.empty()) continue;
      const std::wstring message =
          std::to_wstring(++id) + L":{\"t\":\"" + secret + L"\",\"n\":\"" + name + L"\",\"a\":{}}";
      later([self = ComRef<View>::share(this), message] { self->post(self->source, message); });
    }
  }
  void post(const std::wstring& from, const std::wstring& message);
  // Whether the host cancelled it.
  bool navigate(const std::wstring& uri, Handlers<ICoreWebView2NavigationStartingEventHandler>& handlers) {
    ComRef<NavigationArgs> args(new NavigationArgs);
    args->uri = uri;
    for (auto& h : handlers.list) h->Invoke(this, args.get());
    return args->cancel != FALSE;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   WebView2Token* t) override {
    return navigation_starting.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        WebView2Token* t) override {
    return frame_navigation_starting.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    WebView2Token* t) override {
    return permission_requested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, WebView2Token* t) override {
    return process_failed.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (failing(L"script")) return kFakeFailure;
    order.push_back("script");
    document_scripts.push_back(script);
    auto held = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    const bool fails = failing(L"script-done");
    later([held, fails] { held->Invoke(fails ? kFakeFailure : S_OK, fails ? nullptr : L"1"); });
    return S_OK;
  }
  // The same document again: it starts like any navigation.
  HRESULT STDMETHODCALLTYPE Reload() override {
    order.push_back("reload");
    navigate(source, navigation_starting);
    return S_OK;
  }
  // The runtime tells the host that one of the view's processes failed.
  int fail_process(WebView2ProcessFailedKind kind) {
    ComRef<ProcessFailedArgs> args(new ProcessFailedArgs);
    args->kind = kind;
    for (auto& h : process_failed.list) h->Invoke(this, args.get());
    return static_cast<int>(process_failed.list.size());
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    executed_scripts.push_back(script);
    if (handler) {
      auto held = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
      later([held] { held->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   WebView2Token* t) override {
    return message_received.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   WebView2Token* t) override {
    return new_window_requested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     WebView2Token* t) override {
    return resource_requested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int) override {
    filters.push_back(uri);
    return S_OK;
  }
  // A filter "<prefix>*" takes every address that starts with the prefix.
  bool filtered(const std::wstring& uri) const {
    for (const auto& f : filters) {
      if (!f.empty() && f.back() == L'*' ? uri.starts_with(f.substr(0, f.size() - 1)) : uri == f) return true;
    }
    return false;
  }
};

struct Controller final : ICoreWebView2Controller2 {
  FAKE_UNKNOWN(&ICoreWebView2Controller::kIid, &ICoreWebView2Controller2::kIid)
  ComRef<View> view{new View};
  int environment = 0;  // the environment that made it
  HWND parent = nullptr;
  RECT bounds{};
  BOOL visible = FALSE;
  bool closed = false;
  WebView2Color background{255, 255, 255, 255};
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view->AddRef();
    *out = view.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(WebView2Color color) override {
    background = color;
    return S_OK;
  }
};

void View::post(const std::wstring& from, const std::wstring& message) {
  ComRef<MessageArgs> args(new MessageArgs);
  args->source = from;
  args->message = message;
  for (auto& h : message_received.list) h->Invoke(this, args.get());
}

std::vector<ComRef<Controller>>& controllers() {
  static std::vector<ComRef<Controller>> all;
  return all;
}

int environments = 0;  // made so far

struct Environment final : ICoreWebView2Environment {
  FAKE_UNKNOWN(&ICoreWebView2Environment::kIid)
  int id = ++environments;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (failing(L"controller-start")) return kFakeFailure;
    auto held = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    if (failing(L"controller")) {
      later([held] { held->Invoke(kFakeFailure, nullptr); });
      return S_OK;
    }
    ComRef<Controller> controller(new Controller);
    controller->parent = parent;
    controller->environment = id;
    controllers().push_back(controller);
    later([held, controller] { held->Invoke(S_OK, controller.get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto* response = new Response;
    response->status = status;
    response->headers = headers ? headers : L"";
    if (content != nullptr) {
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) response->body.append(buffer, read);
    }
    *out = response;
    return S_OK;
  }
};

struct Created {
  int kind = -1;
  std::wstring data_folder, target_version;
} created;

View* view_at(int index) {
  auto& all = controllers();
  return index >= 0 && static_cast<std::size_t>(index) < all.size() ? all[index]->view.get() : nullptr;
}

int copy_out(const std::wstring& text, wchar_t* out, int size) {
  if (out == nullptr || size <= static_cast<int>(text.size())) return -static_cast<int>(text.size()) - 1;
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

}  // namespace

#define FAKE_EXPORT extern "C" __declspec(dllexport)

FAKE_EXPORT HRESULT STDMETHODCALLTYPE
CreateWebViewEnvironmentWithOptionsInternal(bool, int kind, PCWSTR data_folder, IUnknown* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  created.kind = kind;
  created.data_folder = data_folder ? data_folder : L"";
  ComRef<ICoreWebView2EnvironmentOptions> read;
  if (options &&
      SUCCEEDED(options->QueryInterface(ICoreWebView2EnvironmentOptions::kIid, reinterpret_cast<void**>(read.put())))) {
    LPWSTR target = nullptr;
    if (SUCCEEDED(read->get_TargetCompatibleBrowserVersion(&target)) && target) {
      created.target_version = target;
      CoTaskMemFree(target);
    }
  }
  auto held = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  later([held] {
    ComRef<Environment> environment(new Environment);
    held->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

// How the environment was asked for: the runtime kind; the folders into `data`.
FAKE_EXPORT int FakeWebView2_Created(wchar_t* data, int data_size, wchar_t* target, int target_size) {
  copy_out(created.data_folder, data, data_size);
  copy_out(created.target_version, target, target_size);
  return created.kind;
}

FAKE_EXPORT int FakeWebView2_Views() { return static_cast<int>(controllers().size()); }

FAKE_EXPORT int FakeWebView2_Environments() { return environments; }

// A process of the view at `index` fails. The browser process is every view's of its environment:
// each of them that the host has not closed is told. Returns how many handlers were told.
FAKE_EXPORT int FakeWebView2_ProcessFailed(int index, int kind) {
  auto& all = controllers();
  if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return -1;
  const auto failed = static_cast<WebView2ProcessFailedKind>(kind);
  if (failed != kBrowserProcessExited) return all[index]->view->fail_process(failed);
  const int environment = all[index]->environment;
  std::vector<ComRef<Controller>> gone;
  for (const auto& c : all) {
    if (c->environment == environment && !c->closed) gone.push_back(c);
  }
  int told = 0;
  for (const auto& c : gone) told += c->view->fail_process(failed);
  return told;
}

// The view's parent window, bounds, visibility, closed state and background alpha.
FAKE_EXPORT HWND FakeWebView2_Controller(int index, RECT* bounds, BOOL* visible, BOOL* closed, int* alpha) {
  auto& all = controllers();
  if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return nullptr;
  const auto& c = all[index];
  *bounds = c->bounds;
  *visible = c->visible;
  *closed = c->closed ? TRUE : FALSE;
  *alpha = c->background.a;
  return c->parent;
}

// A setting as the host left it: 1, 0, or -1 when never set.
FAKE_EXPORT int FakeWebView2_Setting(int index, const char* name) {
  View* view = view_at(index);
  if (!view) return -1;
  auto it = view->settings->values.find(name);
  return it == view->settings->values.end() ? -1 : (it->second ? 1 : 0);
}

// kind 0: document-creation scripts, 1: executed scripts, 2: navigations, 3: resource filters,
// 4: the order of script additions and navigations. Returns the length, or -1 past the end.
FAKE_EXPORT int FakeWebView2_Recorded(int index, int kind, int item, wchar_t* out, int size) {
  View* view = view_at(index);
  if (!view) return -1;
  std::vector<std::wstring> order;
  for (const auto& step : view->order) order.emplace_back(step.begin(), step.end());
  const std::vector<std::wstring>* lists[] = {&view->document_scripts, &view->executed_scripts, &view->navigations,
                                              &view->filters, &order};
  if (kind < 0 || kind > 4) return -1;
  const auto& list = *lists[kind];
  if (item < 0 || static_cast<std::size_t>(item) >= list.size()) return -1;
  return copy_out(list[item], out, size);
}

FAKE_EXPORT int FakeWebView2_PostMessage(int index, PCWSTR source, PCWSTR message) {
  View* view = view_at(index);
  if (!view) return 0;
  view->post(source, message);
  return static_cast<int>(view->message_received.list.size());
}

// The page navigates (top: the document itself, else a frame in it); 1 when the host cancelled.
FAKE_EXPORT int FakeWebView2_Navigate(int index, PCWSTR uri, BOOL top) {
  View* view = view_at(index);
  if (!view) return -1;
  if (!top) return view->navigate(uri, view->frame_navigation_starting) ? 1 : 0;
  view->Navigate(uri);
  return view->source == uri ? 0 : 1;
}

// The state the host gave a permission request.
FAKE_EXPORT int FakeWebView2_Permission(int index, PCWSTR uri, int kind) {
  View* view = view_at(index);
  if (!view) return -1;
  ComRef<PermissionArgs> args(new PermissionArgs);
  args->uri = uri;
  args->kind = static_cast<WebView2PermissionKind>(kind);
  for (auto& h : view->permission_requested.list) h->Invoke(view, args.get());
  return args->state;
}

// Whether the host handled (refused) a request for a new window.
FAKE_EXPORT int FakeWebView2_NewWindow(int index, PCWSTR uri) {
  View* view = view_at(index);
  if (!view) return -1;
  ComRef<NewWindowArgs> args(new NewWindowArgs);
  args->uri = uri;
  for (auto& h : view->new_window_requested.list) h->Invoke(view, args.get());
  return args->handled ? 1 : 0;
}

// A request from the page. Returns the status (0: no filter of the host takes the address, or the
// host left it unanswered); headers and body are copied out.
FAKE_EXPORT int FakeWebView2_Request(int index, PCWSTR uri, wchar_t* headers, int headers_size, char* body,
                                     int* body_size) {
  View* view = view_at(index);
  if (!view || !view->filtered(uri)) return 0;
  ComRef<ResourceArgs> args(new ResourceArgs);
  args->request->uri = uri;
  for (auto& h : view->resource_requested.list) h->Invoke(view, args.get());
  if (!args->response) return 0;
  copy_out(args->response->headers, headers, headers_size);
  const auto& bytes = args->response->body;
  const int n = static_cast<int>(bytes.size()) < *body_size ? static_cast<int>(bytes.size()) : *body_size;
  std::memcpy(body, bytes.data(), static_cast<std::size_t>(n));
  *body_size = static_cast<int>(bytes.size());
  return args->response->status;
}

#pragma GCC diagnostic pop
