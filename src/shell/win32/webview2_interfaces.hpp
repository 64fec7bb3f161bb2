#pragma once
// The WebView2 COM interfaces this host calls, declared from the public API reference: each one
// up to the last method we call, in vtable order, with the methods before it that we never call
// kept as placeholders so that every slot stays where the runtime puts it.

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

// COM interfaces have no virtual destructor: the object frees itself in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace parlowick::shell::win32 {

// A slot we never call. Its signature does not matter: nothing calls it through this declaration.
// It has a body so that a stand-in runtime need not write one for each.
#define PARLOWICK_WV2_UNUSED(name) \
  virtual HRESULT STDMETHODCALLTYPE name() { return E_NOTIMPL; }

struct WebView2Token {
  std::int64_t value = 0;
};

struct WebView2Color {
  BYTE a, r, g, b;
};

enum WebView2PermissionKind : int {
  kPermissionUnknown = 0,
  kPermissionMicrophone = 1,
  kPermissionCamera = 2,
  kPermissionGeolocation = 3,
  kPermissionNotifications = 4,
  kPermissionOtherSensors = 5,
  kPermissionClipboardRead = 6,
};

enum WebView2PermissionState : int {
  kPermissionDefault = 0,
  kPermissionAllow = 1,
  kPermissionDeny = 2,
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int kResourceContextAll = 0;

// COREWEBVIEW2_PROCESS_FAILED_KIND
enum WebView2ProcessFailedKind : int {
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
  kFrameRenderProcessExited = 3,
  kUtilityProcessExited = 4,
  kSandboxHelperProcessExited = 5,
  kGpuProcessExited = 6,
  kPpapiPluginProcessExited = 7,
  kPpapiBrokerProcessExited = 8,
  kUnknownProcessExited = 9,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// Completed handlers and event handlers: the host implements these (com_callback.hpp).
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID kIid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID kIid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID kIid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr GUID kIid{0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR result_json) = 0;
};

// Event arguments.
struct ICoreWebView2HttpRequestHeaders : IUnknown {};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID kIid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  PARLOWICK_WV2_UNUSED(get_IsUserInitiated);
  PARLOWICK_WV2_UNUSED(get_IsRedirected);
  PARLOWICK_WV2_UNUSED(get_RequestHeaders);
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr GUID kIid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  PARLOWICK_WV2_UNUSED(put_NewWindow);
  PARLOWICK_WV2_UNUSED(get_NewWindow);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  static constexpr GUID kIid{0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(WebView2PermissionKind* kind) = 0;
  PARLOWICK_WV2_UNUSED(get_IsUserInitiated);
  virtual HRESULT STDMETHODCALLTYPE get_State(WebView2PermissionState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_State(WebView2PermissionState state) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID kIid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  // The address of the document that posted the message.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails when the page posted something other than a string.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID kIid{0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(WebView2ProcessFailedKind* kind) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID kIid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  PARLOWICK_WV2_UNUSED(put_Uri);
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr GUID kIid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID kIid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  PARLOWICK_WV2_UNUSED(get_Response);
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID kIid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID kIid{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID kIid{0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID kIid{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID kIid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID kIid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// The objects the runtime hands out.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID kIid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  PARLOWICK_WV2_UNUSED(get_IsScriptEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_IsWebMessageEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_AreDefaultScriptDialogsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_AreDefaultContextMenusEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_AreHostObjectsAllowed);
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  PARLOWICK_WV2_UNUSED(get_IsZoomControlEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
};

struct ICoreWebView2 : IUnknown {
  static constexpr GUID kIid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  PARLOWICK_WV2_UNUSED(NavigateToString);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_NavigationStarting);
  PARLOWICK_WV2_UNUSED(add_ContentLoading);
  PARLOWICK_WV2_UNUSED(remove_ContentLoading);
  PARLOWICK_WV2_UNUSED(add_SourceChanged);
  PARLOWICK_WV2_UNUSED(remove_SourceChanged);
  PARLOWICK_WV2_UNUSED(add_HistoryChanged);
  PARLOWICK_WV2_UNUSED(remove_HistoryChanged);
  PARLOWICK_WV2_UNUSED(add_NavigationCompleted);
  PARLOWICK_WV2_UNUSED(remove_NavigationCompleted);
  // Frames inside the page navigate through these; the same origin rule holds for them.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_FrameNavigationStarting);
  PARLOWICK_WV2_UNUSED(add_FrameNavigationCompleted);
  PARLOWICK_WV2_UNUSED(remove_FrameNavigationCompleted);
  PARLOWICK_WV2_UNUSED(add_ScriptDialogOpening);
  PARLOWICK_WV2_UNUSED(remove_ScriptDialogOpening);
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                            WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_PermissionRequested);
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_ProcessFailed);
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  PARLOWICK_WV2_UNUSED(RemoveScriptToExecuteOnDocumentCreated);
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  PARLOWICK_WV2_UNUSED(CapturePreview);
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  PARLOWICK_WV2_UNUSED(PostWebMessageAsJson);
  PARLOWICK_WV2_UNUSED(PostWebMessageAsString);
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_WebMessageReceived);
  PARLOWICK_WV2_UNUSED(CallDevToolsProtocolMethod);
  PARLOWICK_WV2_UNUSED(get_BrowserProcessId);
  PARLOWICK_WV2_UNUSED(get_CanGoBack);
  PARLOWICK_WV2_UNUSED(get_CanGoForward);
  PARLOWICK_WV2_UNUSED(GoBack);
  PARLOWICK_WV2_UNUSED(GoForward);
  PARLOWICK_WV2_UNUSED(GetDevToolsProtocolEventReceiver);
  PARLOWICK_WV2_UNUSED(Stop);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_NewWindowRequested);
  PARLOWICK_WV2_UNUSED(add_DocumentTitleChanged);
  PARLOWICK_WV2_UNUSED(remove_DocumentTitleChanged);
  PARLOWICK_WV2_UNUSED(get_DocumentTitle);
  PARLOWICK_WV2_UNUSED(AddHostObjectToScript);
  PARLOWICK_WV2_UNUSED(RemoveHostObjectFromScript);
  PARLOWICK_WV2_UNUSED(OpenDevToolsWindow);
  PARLOWICK_WV2_UNUSED(add_ContainsFullScreenElementChanged);
  PARLOWICK_WV2_UNUSED(remove_ContainsFullScreenElementChanged);
  PARLOWICK_WV2_UNUSED(get_ContainsFullScreenElement);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             WebView2Token* token) = 0;
  PARLOWICK_WV2_UNUSED(remove_WebResourceRequested);
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID kIid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  PARLOWICK_WV2_UNUSED(get_IsVisible);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  PARLOWICK_WV2_UNUSED(get_Bounds);
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  PARLOWICK_WV2_UNUSED(get_ZoomFactor);
  PARLOWICK_WV2_UNUSED(put_ZoomFactor);
  PARLOWICK_WV2_UNUSED(add_ZoomFactorChanged);
  PARLOWICK_WV2_UNUSED(remove_ZoomFactorChanged);
  PARLOWICK_WV2_UNUSED(SetBoundsAndZoomFactor);
  PARLOWICK_WV2_UNUSED(MoveFocus);
  PARLOWICK_WV2_UNUSED(add_MoveFocusRequested);
  PARLOWICK_WV2_UNUSED(remove_MoveFocusRequested);
  PARLOWICK_WV2_UNUSED(add_GotFocus);
  PARLOWICK_WV2_UNUSED(remove_GotFocus);
  PARLOWICK_WV2_UNUSED(add_LostFocus);
  PARLOWICK_WV2_UNUSED(remove_LostFocus);
  PARLOWICK_WV2_UNUSED(add_AcceleratorKeyPressed);
  PARLOWICK_WV2_UNUSED(remove_AcceleratorKeyPressed);
  PARLOWICK_WV2_UNUSED(get_ParentWindow);
  PARLOWICK_WV2_UNUSED(put_ParentWindow);
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID kIid{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  PARLOWICK_WV2_UNUSED(get_DefaultBackgroundColor);
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(WebView2Color color) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID kIid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // `headers` is one text of "Name: value" lines separated by CR LF.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
};

// The options the host hands to environment creation (implemented by the host).
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID kIid{0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

#undef PARLOWICK_WV2_UNUSED

}  // namespace parlowick::shell::win32

#pragma GCC diagnostic pop
