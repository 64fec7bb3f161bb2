#include "shell/win32/win32_shell.hpp"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clock.hpp"
#include "platform/system.hpp"
#include "platform/windows/win_error.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/kept_bytes.hpp"
#include "shell/placement.hpp"
#include "shell/win32/com_callback.hpp"
#include "shell/win32/webview2_interfaces.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/win32/win32_shortcuts.hpp"
#include "shell/window_registry.hpp"

namespace parlowick::shell {

using platform::win::narrow;
using platform::win::widen;
using namespace win32;

namespace {

constexpr wchar_t kWindowClass[] = L"ParlowickWindow";
constexpr wchar_t kLoopClass[] = L"ParlowickShellLoop";
constexpr UINT kRunPosted = WM_APP + 1;
// The loop window's timer that drops kept answers nobody fetched.
constexpr UINT_PTR kKeptBytesTimer = 0x5042;

std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// Per-monitor DPI awareness (v2) when the manifest did not already give it (tests have none).
void set_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto* set = user32 ? reinterpret_cast<SetContext>(
                           reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                     : nullptr;
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  if (set != nullptr) set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
}

UINT dpi_of(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static auto* get = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                  : nullptr;
  }();
  if (get != nullptr && hwnd != nullptr) {
    if (const UINT dpi = get(hwnd); dpi != 0) return dpi;
  }
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96u;
}

Rect rect_of(const RECT& r) {
  return Rect{{r.left, r.top},
              {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)}};
}

DWORD style_for(bool decorations, bool resizable, bool minimizable) {
  if (!decorations) return WS_POPUP | WS_CLIPCHILDREN;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  return style;
}

// The program file's application icon group at one of the system's icon sizes (`fallback` pixels
// for a side the system reports as zero or less); none when the file has no icon.
HICON program_icon(HINSTANCE instance, int width_metric, int height_metric, int fallback) {
  constexpr WORD kProgramIconGroup = 32512;
  const int width = GetSystemMetrics(width_metric);
  const int height = GetSystemMetrics(height_metric);
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconGroup), IMAGE_ICON,
                                       width > 0 ? width : fallback, height > 0 ? height : fallback,
                                       LR_DEFAULTCOLOR | LR_SHARED));
}

// Opens the clipboard, which another program may hold for a moment.
bool open_clipboard(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

// The outer size of a window around a client area, its frame measured at `dpi`: on a screen of
// another DPI than the system's, frame and caption have another size. Windows 10 1607 and later;
// before, at the system's DPI.
SIZE window_for_client(LONG width, LONG height, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static auto* adjust = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<AdjustForDpi>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")))
                  : nullptr;
  }();
  RECT r{0, 0, width, height};
  if (adjust == nullptr || !adjust(&r, style, FALSE, ex_style, dpi)) {
    r = RECT{0, 0, width, height};
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// What the person reads when the runtime is there but fails us.
std::string runtime_failed_text(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
  return std::string("Parlowick could not start the Microsoft Edge WebView2 Runtime (error ") + text +
         ").\n\nInstall the Evergreen WebView2 Runtime again from " + kRuntimeDownloadUrl +
         " and start Parlowick again.";
}

// A web view process that failed twice within this time is not started a third time.
constexpr auto kRecoveryWindow = std::chrono::minutes(1);
// The codes the person is shown when a web view process ended, or hung, once too often.
const HRESULT kProcessEnded = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
const HRESULT kProcessHung = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

void tell_user_default(const std::string& text) {
  std::fprintf(stderr, "parlowick: %s\n", text.c_str());
  std::fflush(stderr);
  MessageBoxW(nullptr, widen(text).c_str(), L"Parlowick", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Work for the loop thread; outlives the shell so that late answers from worker threads find it.
struct LoopQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  HWND target = nullptr;  // the loop's message window while it exists
  bool closed = false;    // the loop ended: nothing queued would ever run

  // False when the loop has ended: the work is dropped (outside the lock, as its captures may
  // queue work of their own when they go).
  bool push(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    work.push_back(std::move(fn));
    if (target != nullptr) PostMessageW(target, kRunPosted, 0, 0);
    return true;
  }
  // Ends the queue. What still waits in it is handed back to be dropped, which answers whoever
  // waits for it; later work is dropped at once.
  std::deque<std::function<void()>> close() {
    std::lock_guard lock(mutex);
    closed = true;
    target = nullptr;
    return std::exchange(work, {});
  }
  std::deque<std::function<void()>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(work, {});
  }
  // Whether the caller is the running loop's thread (false once the loop window is gone, so late
  // answers never run shell code directly after the shell ended).
  bool on_loop(DWORD loop_thread) {
    std::lock_guard lock(mutex);
    return target != nullptr && GetCurrentThreadId() == loop_thread;
  }
};

// Raw answers kept for the pages to fetch. Shared with the answers on their way: an answer given
// after the shell ended still finds it.
struct KeptAnswers {
  platform::SteadyClock clock;
  KeptBytes bytes{clock};
};

}  // namespace

Result<std::filesystem::path> windows_app_data_dir() {
  PWSTR folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)) || folder == nullptr) {
    if (folder) CoTaskMemFree(folder);
    return fail("the application-data folder is unknown");
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / widen(kIdentity.identifier);
}

PhysicalSize window_size_for_client(PhysicalSize client, std::uint32_t style, std::uint32_t ex_style,
                                    std::uint32_t dpi) {
  const SIZE outer =
      window_for_client(static_cast<LONG>(client.width), static_cast<LONG>(client.height), style, ex_style, dpi);
  return {static_cast<std::uint32_t>(outer.cx), static_cast<std::uint32_t>(outer.cy)};
}

// ---------------------------------------------------------------------------------------------
class Win32Shell::Impl final : public ShellPrimitives {
 public:
  class Win;

  Impl(Win32Shell& owner, Win32ShellOptions options)
      : owner_(owner),
        options_(std::move(options)),
        queue_(std::make_shared<LoopQueue>()),
        bridge_(owner, hooks_, *this, options_.dev_server, std::string(kWebViewPageOrigin)),
        windows_(owner, hooks_, bridge_) {
    if (!options_.tell_user) options_.tell_user = tell_user_default;
  }

  bool on_loop() const { return GetCurrentThreadId() == loop_thread_; }

  // Runs `fn` on the loop thread and waits for it; at once when already there. Once the loop has
  // ended, or when it ends before taking the work, the answer is `gone`.
  template <class F>
  auto run_sync(F&& fn, std::string_view gone = kWindowClosedText) -> decltype(fn()) {
    if (on_loop()) return fn();
    if (!loop_running_) return fail(loop_ended_ ? std::string(gone) : "the shell's event loop is not running");
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    // The queue holds the only reference: dropping the work unrun breaks the promise.
    if (!queue_->push([task = std::move(task)] { (*task)(); })) return fail(std::string(gone));
    try {
      return future.get();
    } catch (const std::future_error&) {  // dropped unrun when the loop ended
      return fail(std::string(gone));
    }
  }

  int run(Hooks hooks);
  Result<std::shared_ptr<Window>> create(const WindowOptions& options);
  std::shared_ptr<Win> find(const std::string& label) { return std::static_pointer_cast<Win>(windows_.find(label)); }
  void receive_framed(const std::string& label, const std::string& framed, std::string source);
  void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
  void serve(Win& win, ICoreWebView2WebResourceRequestedEventArgs* args);
  void respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, const char* reason,
               const std::string& headers, const void* data, std::size_t size);
  void watch_expiry();
  // The web view cannot go on: the person is told once, and the program ends as when it cannot start.
  void web_view_failed(HRESULT code);
  // The browser process of the web views ended: a new environment, and new views in every window.
  void browser_process_failed();
  platform::Clock& clock() { return options_.clock != nullptr ? *options_.clock : steady_clock_; }

  // ShellPrimitives
  void read_clipboard(std::function<void(std::optional<std::string> text)> answer) override;
  void write_clipboard(const std::string& text) override;
  GlobalShortcuts* global_shortcuts() override { return shortcuts_.get(); }

  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  Win32Shell& owner_;
  Win32ShellOptions options_;
  Hooks hooks_;
  DWORD loop_thread_ = 0;
  std::shared_ptr<LoopQueue> queue_;
  std::shared_ptr<KeptAnswers> kept_ = std::make_shared<KeptAnswers>();
  bool kept_timer_ = false;  // loop thread
  HWND loop_window_ = nullptr;
  // The program's icon at the large and small sizes; none when the program file has none.
  HICON icon_ = nullptr, small_icon_ = nullptr;
  std::unique_ptr<Win32Shortcuts> shortcuts_;
  std::optional<RuntimeLibrary> runtime_;
  ComRef<ICoreWebView2Environment> environment_;
  std::vector<std::weak_ptr<Win>> waiting_for_environment_;
  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
  bool quitting_ = false;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  platform::SteadyClock steady_clock_;
  // Loop thread: what the environment is made from, to make it again.
  std::filesystem::path environment_data_;
  std::string environment_target_;
  std::optional<platform::TimePoint> last_browser_restart_;
  bool web_view_failed_ = false;
  Bridge bridge_;  // loop thread
  WindowRegistry windows_;

 private:
  Status open_loop_window();
  Status start_runtime();
  HRESULT create_environment();
  std::filesystem::path web_data_dir();
  bool exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_code_.has_value();
  }
  void close_everything();
};

// ---------------------------------------------------------------------------------------------
class Win32Shell::Impl::Win final : public PageWindow, public std::enable_shared_from_this<Win> {
 public:
  Win(Impl& shell, const WindowOptions& options) : shell_(shell), label_(options.label), options_(options) {}

  // Window
  const std::string& label() const override { return label_; }
  std::optional<NativeHandle> native_handle() const override {
    std::lock_guard lock(shell_.mutex_);
    return handle_;
  }
  Status request_close() override {
    return shell_.run_sync([this]() -> Status {
      if (hwnd_ == nullptr) return fail("the window is already closed");
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      return ok();
    });
  }
  Status set_always_on_top(bool on) override {
    return shell_.run_sync([this, on]() -> Status {
      if (hwnd_ == nullptr) return fail(std::string(kWindowClosedText));
      SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return ok();
    });
  }
  Result<double> scale_factor() const override {
    return shell_.run_sync([this]() -> Result<double> {
      if (hwnd_ == nullptr) return fail(std::string(kWindowClosedText));
      return scale();
    });
  }
  Result<PhysicalPosition> outer_position() const override {
    return shell_.run_sync([this]() -> Result<PhysicalPosition> {
      RECT r;
      if (hwnd_ == nullptr || !GetWindowRect(hwnd_, &r)) return fail(std::string(kWindowClosedText));
      return PhysicalPosition{r.left, r.top};
    });
  }
  Result<PhysicalSize> outer_size() const override {
    return shell_.run_sync([this]() -> Result<PhysicalSize> {
      RECT r;
      if (hwnd_ == nullptr || !GetWindowRect(hwnd_, &r)) return fail(std::string(kWindowClosedText));
      return rect_of(r).size;
    });
  }
  Result<std::optional<Rect>> current_monitor() const override { return monitor_rect(false); }
  Result<std::optional<Rect>> monitor_work_area() const override { return monitor_rect(true); }

  // PageWindow: the bridge calls these on the loop thread.
  std::string page_address() const override {
    if (webview_) {
      LPWSTR source = nullptr;
      if (SUCCEEDED(webview_->get_Source(&source))) return take_text(source);
    }
    return address_;
  }
  void run_page_script(const std::string& script) override {
    if (shell_.options_.page_script) shell_.options_.page_script(label_, script);
    if (!webview_) return;
    auto done = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::make(nullptr);
    webview_->ExecuteScript(widen(script).c_str(), done.get());
  }
  bool is_open() const override { return hwnd_ != nullptr; }
  void unmaximize() override {
    if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  }
  void set_decorations(bool on) override {
    decorated_ = on;
    restyle();
  }
  // Undecorated windows draw no shadow of their own.
  void set_shadow(bool) override {}
  void set_resizable(bool on) override {
    resizable_ = on;
    restyle();
  }
  // Windows offers programs no call to show a window on every virtual desktop.
  void set_visible_on_all_workspaces(bool) override {}
  // The bar's window is activated by a click as before; the copy for reading goes back to the
  // window the person was in by itself.
  void set_focusable(bool) override {}
  void set_size(double width, double height) override {
    const SIZE outer = outer_for_client(width, height);
    RECT now;
    auto area = monitor_rect(true);
    std::optional<PhysicalPosition> to;
    if (GetWindowRect(hwnd_, &now) && area && *area) {
      to = place_in_work_area(placement_, {now.left, now.top},
                              {static_cast<std::uint32_t>(outer.cx), static_cast<std::uint32_t>(outer.cy)}, **area);
    }
    const UINT move = to ? 0 : SWP_NOMOVE;
    SetWindowPos(hwnd_, nullptr, to ? to->x : 0, to ? to->y : 0, outer.cx, outer.cy,
                 move | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The press that starts a drag lands in the web view's own window: hand it to the frame as a
  // press on the caption, which starts the system's move loop.
  void start_dragging() override {
    placement_.moved_by_user();
    POINT at;
    GetCursorPos(&at);
    ReleaseCapture();
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  }

  Status build();
  void attach_controller(ICoreWebView2Controller* controller);
  void create_controller();
  // Closes the window's web view; views and answers of the one before are ignored from here on.
  void drop_view() {
    ++view_id_;
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
  }
  void process_failed(WebView2ProcessFailedKind kind, unsigned view);
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  HWND hwnd() const { return hwnd_; }
  const std::string& secret() const { return secret_; }

 private:
  double scale() const { return static_cast<double>(dpi_of(hwnd_)) / 96.0; }
  SIZE outer_for_client(double width, double height) const {
    const double s = scale();
    return window_for_client(static_cast<LONG>(std::ceil(width * s)), static_cast<LONG>(std::ceil(height * s)),
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_of(hwnd_));
  }
  void restyle() {
    const LONG_PTR keep = GetWindowLongPtrW(hwnd_, GWL_STYLE) & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    SetWindowLongPtrW(hwnd_, GWL_STYLE,
                      static_cast<LONG_PTR>(style_for(decorated_, resizable_, options_.minimizable)) | keep);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void fit_view() {
    RECT client;
    if (controller_ && GetClientRect(hwnd_, &client)) controller_->put_Bounds(client);
  }
  Result<std::optional<Rect>> monitor_rect(bool work_area) const {
    return shell_.run_sync([this, work_area]() -> Result<std::optional<Rect>> {
      if (hwnd_ == nullptr) return fail(std::string(kWindowClosedText));
      HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL);
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::optional<Rect>{};
      return std::optional<Rect>(rect_of(work_area ? info.rcWork : info.rcMonitor));
    });
  }
  void window_event(WindowEvent event) {
    if (shell_.hooks_.window_event) shell_.hooks_.window_event(*this, event);
  }
  void place();
  void watch_page();
  bool own(const std::string& address) const {
    return is_own_origin(origin_of(address), shell_.options_.dev_server, kWebViewPageOrigin);
  }

  Impl& shell_;
  std::string label_;
  WorkAreaPlacement placement_;
  WindowOptions options_;
  HWND hwnd_ = nullptr;
  std::optional<NativeHandle> handle_;
  std::string secret_;
  std::string address_;
  bool decorated_ = true;
  bool resizable_ = true;
  std::optional<std::pair<LONG, LONG>> last_position_, last_size_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> webview_;
  // Counts the window's web views: answers and events carry the one they belong to.
  unsigned view_id_ = 0;
  // When the page last came back from a failed or hung page process.
  std::optional<platform::TimePoint> last_reload_;
};

Status Win32Shell::Impl::Win::build() {
  decorated_ = options_.decorations;
  resizable_ = options_.resizable;
  DWORD ex = options_.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (options_.always_on_top) ex |= WS_EX_TOPMOST;
  // Without a redirection surface the window shows only what the web view composes, so the page's
  // transparent parts show the desktop behind.
  if (options_.transparent) ex |= WS_EX_NOREDIRECTIONBITMAP;
  hwnd_ = CreateWindowExW(ex, kWindowClass, widen(options_.title).c_str(),
                          style_for(decorated_, resizable_, options_.minimizable), CW_USEDEFAULT, CW_USEDEFAULT, 100,
                          100, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) return fail("cannot create the window: " + platform::win::last_error_text());
  // The window's own icon too: other programs (the task bar's, Alt+Tab's) ask the window for it.
  if (shell_.icon_ != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(shell_.icon_));
  if (shell_.small_icon_ != nullptr) {
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(shell_.small_icon_));
  }
  {
    std::lock_guard lock(shell_.mutex_);
    handle_ = NativeHandle{NativeHandle::Kind::Win32, reinterpret_cast<std::uintptr_t>(hwnd_)};
  }
  secret_ = shell_.bridge_.add_window(*this);
  address_ = page_url(options_.page, shell_.options_.dev_server, kWebViewPageOrigin);
  place();
  ShowWindow(hwnd_, options_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (options_.focused) SetForegroundWindow(hwnd_);
  return ok();
}

// Logical sizes become physical ones at the window's own DPI; without a position the window
// goes to the middle of its monitor's work area.
void Win32Shell::Impl::Win::place() {
  const SIZE outer =
      outer_for_client(options_.width > 0 ? options_.width : 800, options_.height > 0 ? options_.height : 600);
  const double s = scale();
  LONG x = 0, y = 0;
  if (options_.position) {
    x = static_cast<LONG>(std::lround(options_.position->first * s));
    y = static_cast<LONG>(std::lround(options_.position->second * s));
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info)) {
      const RECT& work = info.rcWork;
      x = work.left + ((work.right - work.left) - outer.cx) / 2;
      y = work.top + ((work.bottom - work.top) - outer.cy) / 2;
    }
  }
  SetWindowPos(hwnd_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Win32Shell::Impl::Win::on_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE: {
      fit_view();
      const std::pair<LONG, LONG> size{LOWORD(lp), HIWORD(lp)};
      if (last_size_ && *last_size_ != size) window_event(WindowEvent::Resized);
      last_size_ = size;
      return 0;
    }
    case WM_MOVE: {
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      RECT r;
      GetWindowRect(hwnd_, &r);
      const std::pair<LONG, LONG> position{r.left, r.top};
      if (last_position_ && *last_position_ != position) window_event(WindowEvent::Moved);
      last_position_ = position;
      return 0;
    }
    case WM_ACTIVATE:
      window_event(LOWORD(wp) == WA_INACTIVE ? WindowEvent::Blurred : WindowEvent::Focused);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      window_event(WindowEvent::ScaleFactorChanged);
      return 0;
    }
    case WM_ERASEBKGND:
      // A transparent window leaves its background to what the web view draws.
      if (options_.transparent) return 1;
      break;
    case WM_CLOSE:
      if (!shell_.quitting_) window_event(WindowEvent::CloseRequested);
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY: {
      drop_view();
      hwnd_ = nullptr;
      {
        std::lock_guard lock(shell_.mutex_);
        handle_.reset();
      }
      shell_.kept_->bytes.drop_window(label_);
      auto self = shared_from_this();  // the registry lets go of it here
      shell_.windows_.destroyed(*this, shell_.quitting_);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Win32Shell::Impl::Win::create_controller() {
  std::weak_ptr<Win> weak = weak_from_this();
  const unsigned view = ++view_id_;
  auto done =
      Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>::make(
          [weak, view](HRESULT result, ICoreWebView2Controller* controller) {
            auto win = weak.lock();
            // The window closed meanwhile, or its views were started again since.
            if (!win || win->hwnd_ == nullptr || win->view_id_ != view) {
              if (controller != nullptr) controller->Close();
              return S_OK;
            }
            if (FAILED(result) || controller == nullptr) {
              std::fprintf(stderr, "parlowick: the web view could not be created (0x%08lx)\n",
                           static_cast<unsigned long>(result));
              win->shell_.web_view_failed(FAILED(result) ? result : E_UNEXPECTED);
              return S_OK;
            }
            win->attach_controller(controller);
            return S_OK;
          });
  const HRESULT started = shell_.environment_->CreateCoreWebView2Controller(hwnd_, done.get());
  if (FAILED(started)) {
    std::fprintf(stderr, "parlowick: the web view could not be started (0x%08lx)\n",
                 static_cast<unsigned long>(started));
    shell_.web_view_failed(started);
  }
}

void Win32Shell::Impl::Win::attach_controller(ICoreWebView2Controller* controller) {
  controller_ = ComRef<ICoreWebView2Controller>::share(controller);
  if (const HRESULT got = controller_->get_CoreWebView2(webview_.put()); FAILED(got) || !webview_) {
    std::fputs("parlowick: the web view has no page\n", stderr);
    shell_.web_view_failed(FAILED(got) ? got : E_UNEXPECTED);
    return;
  }
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(shell_.options_.dev_server ? TRUE : FALSE);
  }
  if (auto controller2 = controller_.query<ICoreWebView2Controller2>()) {
    if (options_.transparent) {
      controller2->put_DefaultBackgroundColor(WebView2Color{0, 0, 0, 0});
    } else if (options_.background_rgb) {
      const auto rgb = *options_.background_rgb;
      controller2->put_DefaultBackgroundColor(WebView2Color{255, static_cast<BYTE>((rgb >> 16) & 0xff),
                                                            static_cast<BYTE>((rgb >> 8) & 0xff),
                                                            static_cast<BYTE>(rgb & 0xff)});
    }
  }
  fit_view();
  controller_->put_IsVisible(TRUE);
  watch_page();
  // The bridge must be in place before the first document starts: navigate once it is.
  const std::string script =
      bridge_script(label_, secret_, shell_.bridge_.own_origins(), kWebViewPageOrigin, PageChannel::WebView2);
  // Without it the page could call nothing: that is a web view that failed, not a page to show.
  std::weak_ptr<Win> weak = weak_from_this();
  const unsigned view = view_id_;
  auto added = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
      [weak, view](HRESULT result, LPCWSTR) {
        auto win = weak.lock();
        if (!win || !win->webview_ || win->view_id_ != view) return S_OK;
        if (FAILED(result)) {
          std::fprintf(stderr, "parlowick: the page bridge could not be installed (0x%08lx)\n",
                       static_cast<unsigned long>(result));
          win->shell_.web_view_failed(result);
          return S_OK;
        }
        win->webview_->Navigate(widen(win->address_).c_str());
        return S_OK;
      });
  if (const HRESULT started = webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added.get());
      FAILED(started)) {
    std::fprintf(stderr, "parlowick: the page bridge could not be installed (0x%08lx)\n",
                 static_cast<unsigned long>(started));
    shell_.web_view_failed(started);
  }
}

void Win32Shell::Impl::Win::process_failed(WebView2ProcessFailedKind kind, unsigned view) {
  if (view != view_id_ || !webview_ || hwnd_ == nullptr || shell_.quitting_) return;  // a view since replaced
  switch (kind) {
    case kBrowserProcessExited:
      shell_.browser_process_failed();
      return;
    case kRenderProcessExited:
    case kRenderProcessUnresponsive: {
      const bool hung = kind == kRenderProcessUnresponsive;
      const auto now = shell_.clock().now();
      if (last_reload_ && now - *last_reload_ < kRecoveryWindow) {
        std::fprintf(stderr, "parlowick: the page of window %s %s again\n", label_.c_str(),
                     hung ? "stopped responding" : "lost its process");
        return shell_.web_view_failed(hung ? kProcessHung : kProcessEnded);
      }
      last_reload_ = now;
      std::fprintf(stderr, "parlowick: the page of window %s %s; loading it again\n", label_.c_str(),
                   hung ? "stopped responding" : "lost its process");
      if (const HRESULT reloaded = webview_->Reload(); FAILED(reloaded)) shell_.web_view_failed(reloaded);
      return;
    }
    default:
      // The runtime starts its other processes (GPU, utilities, frames of other sites) again itself.
      std::fprintf(stderr, "parlowick: a process of the web view ended (kind %d)\n", static_cast<int>(kind));
      return;
  }
}

void Win32Shell::Impl::Win::watch_page() {
  std::weak_ptr<Win> weak = weak_from_this();
  WebView2Token token;
  const std::wstring filter = widen(std::string(kWebViewPageOrigin) + "/*");
  webview_->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll);
  webview_->add_WebResourceRequested(
      Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*>::make([weak](ICoreWebView2*,
                                                                         ICoreWebView2WebResourceRequestedEventArgs*
                                                                             args) {
        if (auto win = weak.lock()) win->shell_.serve(*win, args);
        return S_OK;
      }).get(),
      &token);

  // Messages on the web view itself come from its top-level document only; frames have their own.
  webview_->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
               ICoreWebView2WebMessageReceivedEventArgs*>::make([weak](ICoreWebView2*,
                                                                       ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto win = weak.lock();
        if (!win) return S_OK;
        LPWSTR text = nullptr;
        // Anything but a string comes from no bridge of ours.
        if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return S_OK;
        std::string framed = take_text(text);
        LPWSTR source = nullptr;
        std::string address = SUCCEEDED(args->get_Source(&source)) ? take_text(source) : std::string();
        win->shell_.receive_framed(win->label_, framed, std::move(address));
        return S_OK;
      }).get(),
      &token);

  auto refuse = [weak](ICoreWebView2NavigationStartingEventArgs* args, bool top) {
    auto win = weak.lock();
    if (!win) return S_OK;
    LPWSTR uri = nullptr;
    const std::string address = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
    if (!win->own(address)) {
      std::fprintf(stderr, "parlowick: refused to leave the page for %s\n", address.c_str());
      args->put_Cancel(TRUE);
      if (win->shell_.options_.navigation_refused) win->shell_.options_.navigation_refused(win->label_, address);
    } else if (top) {
      win->shell_.bridge_.document_committed(win->label_);
      // Answers kept for the document that goes are no one's now.
      win->shell_.kept_->bytes.drop_window(win->label_);
    }
    return S_OK;
  };
  webview_->add_NavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
          make([refuse](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return refuse(args, true);
          }).get(),
      &token);
  webview_->add_FrameNavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
          make([refuse](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return refuse(args, false);
          }).get(),
      &token);

  // Handled once the event has returned: recovering closes the view that raises it.
  const unsigned view = view_id_;
  webview_->add_ProcessFailed(
      Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::make(
          [weak, view](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto win = weak.lock();
            WebView2ProcessFailedKind kind = kUnknownProcessExited;
            if (!win || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            win->shell_.queue_->push([weak, kind, view] {
              if (auto target = weak.lock()) target->process_failed(kind, view);
            });
            return S_OK;
          })
          .get(),
      &token);

  // A page never opens windows.
  webview_->add_NewWindowRequested(
      Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2NewWindowRequestedEventArgs*>::make([](ICoreWebView2*,
                                                                   ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        return S_OK;
      }).get(),
      &token);

  // The microphone is granted to the program's own page; every other request is denied.
  webview_->add_PermissionRequested(
      Callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2PermissionRequestedEventArgs*>::make([weak](ICoreWebView2*,
                                                                        ICoreWebView2PermissionRequestedEventArgs*
                                                                            args) {
        auto win = weak.lock();
        LPWSTR uri = nullptr;
        const std::string address = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
        WebView2PermissionKind kind = kPermissionUnknown;
        args->get_PermissionKind(&kind);
        const bool allow = win && win->own(address) && kind == kPermissionMicrophone;
        args->put_State(allow ? kPermissionAllow : kPermissionDeny);
        return S_OK;
      }).get(),
      &token);
}

// ---------------------------------------------------------------------------------------------
// Messages from the page and the page's files.

void Win32Shell::Impl::receive_framed(const std::string& label, const std::string& framed, std::string source) {
  // "<id>:<message>"; without an id there is nobody to answer.
  const auto colon = framed.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 15) return;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (framed[i] < '0' || framed[i] > '9') return;
    id = id * 10 + static_cast<std::uint64_t>(framed[i] - '0');
  }
  auto win = find(label);
  if (!win) return;
  const std::string secret = win->secret();
  auto queue = queue_;
  // Raw answers wait for the page to fetch them from our origin; a page elsewhere (the development
  // server) gets them as text.
  std::function<std::string(Call::Bytes)> keep;
  if (origin_of(win->page_address()) == kWebViewPageOrigin) {
    keep = [kept = kept_, label](Call::Bytes bytes) { return kept->bytes.put(label, std::move(bytes)); };
  }
  auto send = [this, label, secret, id](std::string envelope) {
    if (auto target = find(label)) target->run_page_script(reply_script(secret, id, envelope));
    if (envelope.starts_with('k')) watch_expiry();
  };
  LoopAccess loop{[queue, thread = loop_thread_] { return queue->on_loop(thread); },
                  [queue](std::function<void()> fn) { queue->push(std::move(fn)); }};
  auto reply =
      std::make_shared<PageReply>(envelope_responder(send_on_loop(std::move(loop), std::move(send)), std::move(keep)));
  bridge_.receive(label, std::string_view(framed).substr(colon + 1), std::move(reply), std::move(source));
}

// Loop thread: a timer for the next kept answer to run out, while any is left.
void Win32Shell::Impl::watch_expiry() {
  if (kept_timer_ || loop_window_ == nullptr) return;
  const auto next = kept_->bytes.drop_expired();
  if (!next) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - kept_->clock.now()).count();
  kept_timer_ = SetTimer(loop_window_, kKeptBytesTimer, static_cast<UINT>(std::max<long long>(wait, 1)), nullptr) != 0;
}

void Win32Shell::Impl::respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, const char* reason,
                               const std::string& headers, const void* data, std::size_t size) {
  ComRef<ICoreWebView2WebResourceResponse> response;
  ComRef<IStream> body;
  if (data != nullptr)
    body = ComRef<IStream>(SHCreateMemStream(static_cast<const BYTE*>(data), static_cast<UINT>(size)));
  environment_->CreateWebResourceResponse(body.get(), status, widen(reason).c_str(), widen(headers).c_str(),
                                          response.put());
  if (response) args->put_Response(response.get());
}

// Our origin's requests never reach a network: each is answered from the embedded page, or with
// the raw answer kept under a one-time token for the web view that asks.
void Win32Shell::Impl::serve(Win& win, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request || !environment_) return;
  LPWSTR uri = nullptr;
  const std::string address = SUCCEEDED(request->get_Uri(&uri)) ? take_text(uri) : std::string();
  const std::string origin(kWebViewPageOrigin);
  if (!address.starts_with(origin + "/") && address != origin) return;
  std::string path = address.substr(origin.size());
  if (const auto end = path.find_first_of("?#"); end != std::string::npos) path.resize(end);
  if (path.empty()) path = "/";

  if (auto token = kept_bytes_token(path)) {
    // Only to the window they were kept for, while it shows the program's own page.
    std::optional<Call::Bytes> bytes;
    if (origin_of(win.page_address()) == kWebViewPageOrigin) bytes = kept_->bytes.take(*token, win.label());
    if (!bytes) return respond(args, 404, "Not Found", "Content-Type: text/plain", nullptr, 0);
    return respond(args, 200, "OK", "Content-Type: application/octet-stream\r\nCache-Control: no-store", bytes->data(),
                   bytes->size());
  }
  Result<ServedAsset> served =
      options_.page ? serve_asset(*options_.page, path) : Result<ServedAsset>(fail("no page in this build"));
  if (!served) return respond(args, 404, "Not Found", "Content-Type: text/plain", nullptr, 0);
  std::string headers = "Content-Type: " + served->content_type + "\r\nCache-Control: no-cache";
  if (served->security_policy) headers += "\r\nContent-Security-Policy: " + *served->security_policy;
  respond(args, 200, "OK", headers, served->bytes.data(), served->bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Windows of the shell.

Result<std::shared_ptr<Window>> Win32Shell::Impl::create(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  auto win = std::make_shared<Win>(*this, options);
  if (auto added = windows_.add(win); !added) return fail(added.error());
  if (auto built = win->build(); !built) {
    bridge_.remove_window(options.label);
    return fail(built.error());
  }
  if (options_.web_view) {
    if (environment_) {
      win->create_controller();
    } else {
      waiting_for_environment_.push_back(win);
    }
  }
  return std::shared_ptr<Window>(win);
}

void Win32Shell::Impl::read_clipboard(std::function<void(std::optional<std::string> text)> answer) {
  if (!open_clipboard(loop_window_)) {
    std::fputs("parlowick: the clipboard is held by another program\n", stderr);
    return answer(std::nullopt);
  }
  std::optional<std::string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      const SIZE_T bytes = GlobalSize(data);
      text = narrow(std::wstring_view(wide, wcsnlen(wide, bytes / sizeof(wchar_t))));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  answer(std::move(text));
}

void Win32Shell::Impl::write_clipboard(const std::string& text) {
  const std::wstring wide = widen(text);
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (data == nullptr) return;
  if (auto* target = static_cast<wchar_t*>(GlobalLock(data))) {
    std::wmemcpy(target, wide.c_str(), wide.size() + 1);
    GlobalUnlock(data);
  }
  if (!open_clipboard(loop_window_)) {
    GlobalFree(data);
    std::fputs("parlowick: the clipboard is held by another program\n", stderr);
    return;
  }
  EmptyClipboard();
  // The clipboard owns the memory once it took it.
  if (SetClipboardData(CF_UNICODETEXT, data) == nullptr) GlobalFree(data);
  CloseClipboard();
}

// ---------------------------------------------------------------------------------------------
// The loop.

LRESULT CALLBACK Win32Shell::Impl::loop_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (msg) {
      case kRunPosted:
        for (auto& fn : self->queue_->take()) fn();
        return 0;
      case WM_HOTKEY:
        if (self->shortcuts_) self->shortcuts_->on_hotkey(static_cast<int>(wp));
        return 0;
      case WM_TIMER:
        if (wp == Win32Shortcuts::kReleaseTimer && self->shortcuts_) self->shortcuts_->on_timer();
        if (wp == kKeptBytesTimer) {
          KillTimer(hwnd, kKeptBytesTimer);
          self->kept_timer_ = false;
          self->watch_expiry();
        }
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  using Win = Win32Shell::Impl::Win;
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* win = reinterpret_cast<Win*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  // Messages before WM_NCCREATE, and during creation before the window knows its handle.
  if (win == nullptr || win->hwnd() != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  return win->on_message(msg, wp, lp);
}

}  // namespace

Status Win32Shell::Impl::open_loop_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW loop{};
  loop.cbSize = sizeof(loop);
  loop.lpfnWndProc = &Impl::loop_proc;
  loop.hInstance = instance;
  loop.lpszClassName = kLoopClass;
  RegisterClassExW(&loop);  // fails harmlessly when a shell of this process already did
  WNDCLASSEXW page{};
  page.cbSize = sizeof(page);
  page.lpfnWndProc = &window_proc;
  page.hInstance = instance;
  page.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  page.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // Every window of the program shows its icon; without one they get none and start-up goes on.
  icon_ = program_icon(instance, SM_CXICON, SM_CYICON, 32);
  small_icon_ = program_icon(instance, SM_CXSMICON, SM_CYSMICON, 16);
  page.hIcon = icon_;
  page.hIconSm = small_icon_;
  page.lpszClassName = kWindowClass;
  RegisterClassExW(&page);
  loop_window_ = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (loop_window_ == nullptr)
    return fail("cannot create the shell's message window: " + platform::win::last_error_text());
  std::lock_guard lock(queue_->mutex);
  queue_->target = loop_window_;
  // Work posted before the loop had a window.
  if (!queue_->work.empty()) PostMessageW(loop_window_, kRunPosted, 0, 0);
  return ok();
}

std::filesystem::path Win32Shell::Impl::web_data_dir() {
  if (!options_.web_data_dir.empty()) return options_.web_data_dir;
  auto app_data = owner_.app_data_dir();
  return app_data ? *app_data / L"webview" : platform::temp_dir() / L"parlowick-webview";
}

Status Win32Shell::Impl::start_runtime() {
  auto lookup = find_runtime(options_.runtime_folder);
  if (!lookup.found) {
    std::fprintf(stderr, "parlowick: %s\n", lookup.tried.c_str());
    return fail(runtime_missing_text(lookup.too_old_version));
  }
  auto library = RuntimeLibrary::load(*lookup.found);
  if (!library) {
    return fail("Parlowick could not load the Microsoft Edge WebView2 Runtime (" + library.error() +
                ").\n\nInstall the Evergreen WebView2 Runtime again from " + kRuntimeDownloadUrl +
                " and start Parlowick again.");
  }
  runtime_.emplace(std::move(library).value());
  // A user data folder an administrator or developer set replaces our own.
  environment_data_ = lookup.user_data_folder ? *lookup.user_data_folder : web_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(environment_data_, ec);
  // The runtime checks this against itself: name the one we found (any current runtime for a
  // fixed-version folder).
  environment_target_ = lookup.found->version.empty() ? kMinimumRuntimeVersion : lookup.found->version;
  if (const HRESULT started = create_environment(); FAILED(started)) return fail(runtime_failed_text(started));
  return ok();
}

HRESULT Win32Shell::Impl::create_environment() {
  auto environment_options = make_environment_options(widen(environment_target_));
  auto done =
      Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>::make(
          [this](HRESULT result, ICoreWebView2Environment* environment) {
            environment_ready(result, environment);
            return S_OK;
          });
  return runtime_->create_environment(environment_data_, environment_options.get(), done.get());
}

void Win32Shell::Impl::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    std::fprintf(stderr, "parlowick: the web view environment could not be created (0x%08lx)\n",
                 static_cast<unsigned long>(result));
    web_view_failed(FAILED(result) ? result : E_UNEXPECTED);
    return;
  }
  environment_ = ComRef<ICoreWebView2Environment>::share(environment);
  for (const auto& weak : std::exchange(waiting_for_environment_, {})) {
    if (auto win = weak.lock(); win && win->hwnd() != nullptr) win->create_controller();
  }
}

void Win32Shell::Impl::web_view_failed(HRESULT code) {
  if (web_view_failed_ || quitting_ || exit_requested()) return;
  web_view_failed_ = true;
  // Told from the loop, not from inside the runtime's callback that found it.
  queue_->push([this, code] {
    options_.tell_user(runtime_failed_text(code));
    owner_.exit(1);
  });
}

void Win32Shell::Impl::browser_process_failed() {
  const auto now = clock().now();
  if (last_browser_restart_ && now - *last_browser_restart_ < kRecoveryWindow) {
    std::fputs("parlowick: the web view's browser process ended again\n", stderr);
    return web_view_failed(kProcessEnded);
  }
  last_browser_restart_ = now;
  std::fputs("parlowick: the web view's browser process ended; starting the web views again\n", stderr);
  environment_.reset();
  for (const auto& window : windows_.all()) {
    auto win = std::static_pointer_cast<Win>(window);
    if (win->hwnd() == nullptr) continue;
    win->drop_view();
    const bool waiting = std::any_of(waiting_for_environment_.begin(), waiting_for_environment_.end(),
                                     [&](const std::weak_ptr<Win>& w) { return w.lock() == win; });
    if (!waiting) waiting_for_environment_.push_back(win);
  }
  if (const HRESULT started = create_environment(); FAILED(started)) {
    std::fprintf(stderr, "parlowick: the web view environment could not be started again (0x%08lx)\n",
                 static_cast<unsigned long>(started));
    web_view_failed(started);
  }
}

int Win32Shell::Impl::run(Hooks hooks) {
  hooks_ = std::move(hooks);
  loop_thread_ = GetCurrentThreadId();
  set_dpi_awareness();
  // The web view wants a single-threaded apartment on its thread.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  auto finish = [&](int code) {
    close_everything();
    if (com) CoUninitialize();
    return code;
  };
  if (auto opened = open_loop_window(); !opened) {
    std::fprintf(stderr, "error while building the voice companion: %s\n", opened.error().c_str());
    return finish(101);
  }
  if (options_.web_view) {
    if (auto started = start_runtime(); !started) {
      options_.tell_user(started.error());
      return finish(1);
    }
  }
  shortcuts_ = std::make_unique<Win32Shortcuts>(
      loop_window_, [this](const std::string& label, const std::string& text, bool pressed) {
        bridge_.shortcut_notice(label, text, pressed);
      });
  loop_running_ = true;
  for (const auto& options : options_.windows) {
    if (auto created = create(options); !created) {
      std::fprintf(stderr, "error while building the voice companion: %s\n", created.error().c_str());
      loop_running_ = false;
      return finish(101);
    }
  }
  if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::Ready);
  if (hooks_.setup) hooks_.setup(owner_);
  MSG msg;
  while (!exit_requested() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  loop_running_ = false;
  loop_ended_ = true;
  // Nothing queued now would ever run: dropping it answers whoever waits for it.
  queue_->close();
  if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::Exit);
  std::optional<int> code;
  {
    std::lock_guard lock(mutex_);
    code = exit_code_;
  }
  return finish(code.value_or(0));
}

void Win32Shell::Impl::close_everything() {
  quitting_ = true;
  for (const auto& window : windows_.all()) {
    if (HWND hwnd = std::static_pointer_cast<Win>(window)->hwnd()) DestroyWindow(hwnd);
  }
  shortcuts_.reset();
  environment_.reset();
  loop_ended_ = true;
  queue_->close();
  if (loop_window_ != nullptr) {
    if (kept_timer_) KillTimer(loop_window_, kKeptBytesTimer);
    kept_timer_ = false;
    DestroyWindow(loop_window_);
    loop_window_ = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------

Win32Shell::Win32Shell(Win32ShellOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

Win32Shell::~Win32Shell() = default;

int Win32Shell::run(Hooks hooks) { return impl_->run(std::move(hooks)); }

std::shared_ptr<Window> Win32Shell::window(std::string_view label) { return impl_->find(std::string(label)); }

Result<std::shared_ptr<Window>> Win32Shell::create_window(const WindowOptions& options) {
  return impl_->run_sync([this, &options] { return impl_->create(options); }, "the shell's event loop is not running");
}

Status Win32Shell::emit_all(std::string_view event, std::string payload_json) {
  return emit_to("*", event, std::move(payload_json));
}

Status Win32Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  return impl_->bridge_.emit(label, event, std::move(payload_json));
}

Result<std::filesystem::path> Win32Shell::app_data_dir() { return windows_app_data_dir(); }

Result<std::filesystem::path> Win32Shell::resource_dir() { return platform::executable_dir(); }

bool Win32Shell::exit(int code) {
  {
    std::lock_guard lock(impl_->mutex_);
    if (!impl_->exit_code_) impl_->exit_code_ = code;
  }
  // Wakes the loop, which then sees the request.
  post([] {});
  return true;
}

void Win32Shell::post(std::function<void()> fn) { impl_->queue_->push(std::move(fn)); }

void Win32Shell::post_page_message(const std::string& label, std::string framed_message, std::string source) {
  post([this, label, framed = std::move(framed_message), source = std::move(source)]() mutable {
    impl_->receive_framed(label, framed, std::move(source));
  });
}

std::future<std::string> Win32Shell::page_secret(const std::string& label) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  post([this, label, promise] { promise->set_value(impl_->bridge_.secret(label)); });
  return future;
}

std::future<std::uintptr_t> Win32Shell::window_handle(const std::string& label) {
  auto promise = std::make_shared<std::promise<std::uintptr_t>>();
  auto future = promise->get_future();
  post([this, label, promise] {
    auto win = impl_->find(label);
    promise->set_value(win ? reinterpret_cast<std::uintptr_t>(win->hwnd()) : 0);
  });
  return future;
}

}  // namespace parlowick::shell
