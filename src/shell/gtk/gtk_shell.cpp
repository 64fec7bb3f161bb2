// GTK and Xlib first: Xlib defines `Status` as a macro, which our own Status must not meet.
#include <gdk/gdkx.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#undef Status

#include "shell/gtk/gtk_shell.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>

#include "platform/clock.hpp"
#include "platform/system.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dropped_files.hpp"
#include "shell/gtk/dropped_file_reader.hpp"
#include "shell/gtk/web_extension_messages.hpp"
#include "shell/gtk/x11_shortcuts.hpp"
#include "shell/kept_bytes.hpp"
#include "shell/placement.hpp"
#include "shell/window_registry.hpp"

namespace parlowick::shell {

namespace {

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree<char>>;

// Signal handlers are plain functions of their own types.
template <class F>
GCallback to_callback(F fn) {
  return reinterpret_cast<GCallback>(fn);
}

// Runs `fn` on the GTK loop thread, from any thread; needs no shell object.
void post_to_loop(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Raw answers kept for the pages to fetch, and the timer that drops those never fetched. Shared
// by the shell, the answers on their way and the timer: an answer given after the shell ended
// still finds it.
struct KeptAnswers {
  platform::SteadyClock clock;
  KeptBytes bytes{clock};
  guint timer = 0;  // loop thread
  // The windows whose web extension said it is ready in the document they show now, and that
  // document's number there. Loop thread.
  struct Ready {
    WebKitWebView* view;
    guint64 document;
  };
  std::map<std::string, Ready, std::less<>> extension;
  std::function<void(const std::string& label, std::size_t size)> handed;  // GtkShellOptions::bytes_handed
};
using KeptAnswersPtr = std::shared_ptr<KeptAnswers>;

// Loop thread: a timer for the next entry to run out, while any is left.
void watch_expiry(const KeptAnswersPtr& kept) {
  if (kept->timer != 0) return;
  const auto next = kept->bytes.drop_expired();
  if (!next) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - kept->clock.now()).count();
  kept->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(std::max<long long>(wait, 1)),
      +[](gpointer data) -> gboolean {
        const auto& held = *static_cast<KeptAnswersPtr*>(data);
        held->timer = 0;
        watch_expiry(held);
        return G_SOURCE_REMOVE;
      },
      new KeptAnswersPtr(kept), +[](gpointer data) { delete static_cast<KeptAnswersPtr*>(data); });
}

// Answers from this size on go to the extension in a memory file.
constexpr std::size_t kMemoryFileFrom = 64 * 1024;

// The bytes in a new memory file, as a list of its one descriptor; null when that fails.
GUnixFDList* memory_file(const Call::Bytes& bytes) {
  const int fd = memfd_create("parlowick-answer", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != bytes.size()) {
    close(fd);
    return nullptr;
  }
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  return list;
}

// Loop thread: sends the kept answer under `token` to the window's web extension, which hands it to
// the page; false (and the answer stays kept) when the extension is not ready in its document.
bool hand_over(KeptAnswers& kept, const std::string& label, const std::string& secret, const std::string& token) {
  const auto ready = kept.extension.find(label);
  if (ready == kept.extension.end()) return false;
  auto taken = kept.bytes.take(token, label);
  if (!taken) return false;
  auto* bytes = new Call::Bytes(std::move(*taken));
  const auto size = bytes->size();
  // A large answer travels in a memory file: WebKit would copy a message's bytes once more on
  // their way in, page fault by page fault. The parameters then carry no bytes.
  GUnixFDList* files = size >= kMemoryFileFrom ? memory_file(*bytes) : nullptr;
  if (files != nullptr) bytes->clear();
  // The parameters read the bytes where they are; WebKit copies them once, to the web process.
  GBytes* held = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<Call::Bytes*>(p); }, bytes);
  GVariant* array = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, held, TRUE);
  g_bytes_unref(held);
  GVariant* params = g_variant_new("(tss@ay)", ready->second.document, secret.c_str(), token.c_str(), array);
  WebKitUserMessage* message = files != nullptr ? webkit_user_message_new_with_fd_list(kHandBytesMessage, params, files)
                                                : webkit_user_message_new(kHandBytesMessage, params);
  if (files != nullptr) g_object_unref(files);
  webkit_web_view_send_message_to_page(ready->second.view, message, nullptr, nullptr, nullptr);
  if (kept.handed) kept.handed(label, size);
  return true;
}

// The loop thread is the one running the default main context (gtk_main holds it).
bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// The answer to a page's message goes back through WebKit's reply, on the loop thread: at once
// when answered there, else posted to it. The envelope is sent exactly once (PageReply sees to it), and that releases
// the references. With `kept`, raw bytes go to the page through the web extension when it is ready there ("x" + token),
// else wait for the page to fetch them ("k" + token).
PageReplyPtr page_reply(WebKitScriptMessageReply* reply, JSCContext* context, KeptAnswersPtr kept,
                        const std::string& label, const std::string& secret) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  std::function<std::string(Call::Bytes)> keep;
  if (kept) keep = [kept, label](Call::Bytes bytes) { return kept->bytes.put(label, std::move(bytes)); };
  auto send = [reply, context, kept, label, secret](std::string envelope) {
    if (kept && envelope.starts_with('k')) {
      if (hand_over(*kept, label, secret, envelope.substr(1))) {
        envelope[0] = 'x';
      } else {
        watch_expiry(kept);
      }
    }
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  return std::make_shared<PageReply>(
      envelope_responder(send_on_loop({on_loop_thread, post_to_loop}, std::move(send)), std::move(keep)));
}

// Answers a request of the scheme with a body and its headers.
void finish_request(WebKitURISchemeRequest* request, std::vector<std::uint8_t> body_bytes,
                    const std::string& content_type, const char* cache_control, const std::string* policy) {
  auto* bytes = new std::vector<std::uint8_t>(std::move(body_bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  const auto length = static_cast<gint64>(g_bytes_get_size(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", cache_control);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void refuse_request(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
class GtkShell::Impl final : public ShellPrimitives {
 public:
  class Win;

  Impl(GtkShell& owner, GtkShellOptions options)
      : owner_(owner),
        options_(std::move(options)),
        bridge_(owner, hooks_, *this, options_.dev_server),
        windows_(owner, hooks_, bridge_) {}

  bool on_loop() const { return std::this_thread::get_id() == loop_thread_; }

  // Runs `fn` on the loop thread and waits for it; at once when already there.
  template <class F>
  auto run_sync(F&& fn) -> decltype(fn()) {
    if (on_loop()) return fn();
    // Before the loop runs or after it ended nothing would ever take the work.
    if (!loop_running_) return fail("the shell's event loop is not running");
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    owner_.post([task] { (*task)(); });
    return future.get();
  }

  int run(Hooks hooks);
  Result<std::shared_ptr<Window>> create(const WindowOptions& options);
  void serve(WebKitURISchemeRequest* request);
  void serve_kept(WebKitURISchemeRequest* request, std::string_view token);
  std::shared_ptr<Win> find(const std::string& label);

  // ShellPrimitives
  void read_clipboard(std::function<void(std::optional<std::string> text)> answer) override;
  void write_clipboard(const std::string& text) override;
  GlobalShortcuts* global_shortcuts() override { return shortcuts_.get(); }

  GtkShell& owner_;
  GtkShellOptions options_;
  Hooks hooks_;
  std::thread::id loop_thread_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
  bool quitting_ = false;
  std::atomic<bool> loop_running_{false};
  Bridge bridge_;  // loop thread
  KeptAnswersPtr kept_ = std::make_shared<KeptAnswers>();
  WindowRegistry windows_;

 private:
  // The steps of `run`.
  Status open_display();
  void create_web_context();
  void allow_automation();
  Status open_startup_windows();
  bool exit_requested() const;
  void close_everything();
  void watch_drops();
  void watch_termination();
  void stop_watching_termination();

  gulong drop_hook_ = 0;
  std::array<guint, 3> termination_sources_{};
};

class GtkShell::Impl::Win final : public PageWindow {
 public:
  Win(Impl& shell, const WindowOptions& options) : shell_(shell), label_(options.label) {}

  // Window
  const std::string& label() const override { return label_; }
  std::optional<NativeHandle> native_handle() const override {
    std::lock_guard lock(shell_.mutex_);
    return handle_;
  }
  Status request_close() override {
    return shell_.run_sync([this]() -> Status {
      if (window_ == nullptr) return fail("the window is already closed");
      gtk_window_close(GTK_WINDOW(window_));
      return ok();
    });
  }
  Status set_always_on_top(bool on) override {
    return shell_.run_sync([this, on]() -> Status {
      if (window_ == nullptr) return fail(std::string(kWindowClosedText));
      gtk_window_set_keep_above(GTK_WINDOW(window_), on);
      return ok();
    });
  }
  Result<double> scale_factor() const override {
    return shell_.run_sync([this]() -> Result<double> {
      if (window_ == nullptr) return fail(std::string(kWindowClosedText));
      return static_cast<double>(gtk_widget_get_scale_factor(window_));
    });
  }
  Result<PhysicalPosition> outer_position() const override {
    return shell_.run_sync([this]() -> Result<PhysicalPosition> {
      auto frame = frame_extents();
      if (!frame) return fail(frame.error());
      const int s = gtk_widget_get_scale_factor(window_);
      return PhysicalPosition{frame->x * s, frame->y * s};
    });
  }
  Result<PhysicalSize> outer_size() const override {
    return shell_.run_sync([this]() -> Result<PhysicalSize> {
      auto frame = frame_extents();
      if (!frame) return fail(frame.error());
      const int s = gtk_widget_get_scale_factor(window_);
      return PhysicalSize{static_cast<std::uint32_t>(frame->width * s), static_cast<std::uint32_t>(frame->height * s)};
    });
  }
  Result<std::optional<Rect>> current_monitor() const override { return monitor_rect(false); }
  Result<std::optional<Rect>> monitor_work_area() const override { return monitor_rect(true); }

  // PageWindow: the bridge calls these on the loop thread.
  std::string page_address() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }
  void run_page_script(const std::string& script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  bool is_open() const override { return window_ != nullptr; }
  void unmaximize() override { gtk_window_unmaximize(gtk_window()); }
  void set_decorations(bool on) override { gtk_window_set_decorated(gtk_window(), on); }
  void set_shadow(bool) override {}  // undecorated X11 windows draw no shadow
  void set_resizable(bool on) override {
    gtk_window_set_resizable(gtk_window(), on);
    // A window the user may resize again may also be made smaller than its last fixed size.
    if (on) gtk_widget_set_size_request(window_, -1, -1);
  }
  void set_visible_on_all_workspaces(bool on) override {
    on ? gtk_window_stick(gtk_window()) : gtk_window_unstick(gtk_window());
  }
  // Sets the window's input hint, which the window manager reads again when it changes: a window
  // that refuses the focus takes clicks without taking the keyboard from the window in front.
  void set_focusable(bool on) override { gtk_window_set_accept_focus(gtk_window(), on); }
  void set_size(double width, double height) override {
    const int w = static_cast<int>(std::ceil(width));
    const int h = static_cast<int>(std::ceil(height));
    // GTK fixes a window the user may not resize at its size request, and never below its default
    // size, whatever gtk_window_resize asks: the request carries the size for such a window.
    if (!gtk_window_get_resizable(gtk_window())) gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(gtk_window(), w, h);
    keep_in_work_area(w, h);
  }
  void start_dragging() override;

  void build(const WindowOptions& options);
  void forget_widgets() {
    stop_watching_drag();
    window_ = nullptr;
    view_ = nullptr;
    forget_drop();
  }
  // A drop landed on this window's web view (before WebKit hands it to the page).
  void dropped(GdkDragContext* context);
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

 private:
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  Result<std::optional<Rect>> monitor_rect(bool work_area) const;
  Result<GdkRectangle> frame_extents() const;
  // Moves the window (about to be `width` × `height` logical pixels) up when its bottom would pass
  // the work area, and back once it fits where it stood.
  void keep_in_work_area(int width, int height);
  // The window manager moves the window while the person holds `button`: once it is let go, the
  // window is brought back whole into its monitor's work area.
  void watch_drag(guint button);
  bool drag_watch_tick();
  bool drag_still_held();
  void stop_watching_drag();
  // Whether the window had to be moved.
  bool keep_whole_in_work_area();
  void window_event(WindowEvent event) {
    if (shell_.hooks_.window_event) shell_.hooks_.window_event(*this, event);
  }

  // The steps of `build`.
  void create_toplevel(const WindowOptions& options);
  WebKitUserContentManager* create_page_bridge();
  void create_view(const WindowOptions& options);
  void connect_view_signals();
  void connect_window_signals();
  void show(const WindowOptions& options);

  // Signal handlers; `self` is the Win.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer self);
  void forget_drop();

  Impl& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<NativeHandle> handle_;
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press_;
  std::optional<std::pair<int, int>> last_position_, last_size_;
  WorkAreaPlacement placement_;
  guint drag_watch_ = 0;
  guint drag_button_ = 1;
  int drag_polls_ = 0;
  int settle_polls_ = 0;  // since the button was let go
  // The file URIs of the drag now over the web view, fetched while it moves (WebKit asks for them).
  GdkDragContext* drag_context_ = nullptr;
  std::vector<std::string> drag_uris_;
};

Result<std::optional<Rect>> GtkShell::Impl::Win::monitor_rect(bool work_area) const {
  return shell_.run_sync([this, work_area]() -> Result<std::optional<Rect>> {
    if (window_ == nullptr) return fail(std::string(kWindowClosedText));
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return std::optional<Rect>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    if (monitor == nullptr) return std::optional<Rect>{};
    GdkRectangle area;
    if (work_area) {
      gdk_monitor_get_workarea(monitor, &area);
    } else {
      gdk_monitor_get_geometry(monitor, &area);
    }
    const int s = gdk_monitor_get_scale_factor(monitor);
    return std::optional<Rect>(
        Rect{{area.x * s, area.y * s},
             {static_cast<std::uint32_t>(area.width * s), static_cast<std::uint32_t>(area.height * s)}});
  });
}

Result<GdkRectangle> GtkShell::Impl::Win::frame_extents() const {
  if (window_ == nullptr) return fail(std::string(kWindowClosedText));
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return fail("the window is not shown");
  GdkRectangle rect;
  gdk_window_get_frame_extents(gdk, &rect);
  return rect;
}

void GtkShell::Impl::Win::keep_in_work_area(int width, int height) {
  // Not while the person drags the window: the window manager has it, and where it was taken from
  // is no place to go back to.
  if (drag_watch_ != 0 && settle_polls_ == 0) return;
  auto frame = frame_extents();
  auto area = monitor_rect(true);
  if (!frame || !area || !*area) return;
  int client_width = 0, client_height = 0;
  gtk_window_get_size(gtk_window(), &client_width, &client_height);
  // Positions and the work area come scaled; the frame around the client area keeps its size.
  const int s = gtk_widget_get_scale_factor(window_);
  const PhysicalSize outer{static_cast<std::uint32_t>(std::max(0, (width + frame->width - client_width) * s)),
                           static_cast<std::uint32_t>(std::max(0, (height + frame->height - client_height) * s))};
  const auto to = place_in_work_area(placement_, {frame->x * s, frame->y * s}, outer, **area);
  if (to) gtk_window_move(gtk_window(), to->x / s, to->y / s);
}

void GtkShell::Impl::Win::start_dragging() {
  placement_.moved_by_user();
  if (last_press_) {
    gtk_window_begin_move_drag(gtk_window(), static_cast<int>(last_press_->button),
                               static_cast<int>(last_press_->x_root), static_cast<int>(last_press_->y_root),
                               last_press_->time);
    watch_drag(last_press_->button);
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  int x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  watch_drag(1);
}

namespace {
// How often a drag under way is looked at, and for how long at most (a person's drag is over long
// before).
constexpr guint kDragPollMs = 40;
constexpr int kDragPollsAtMost = 10 * 60 * 1000 / kDragPollMs;
// After the button is let go the window manager still ends its move: openbox puts the window back
// where the pointer left it once, a few hundred milliseconds later. The window is looked at for a
// second more.
constexpr int kSettlePolls = 25;
}  // namespace

// The window manager holds the pointer during the move and tells the window nothing of its end, and
// a window moved while the move is under way would fight it: the button's state is read instead.
void GtkShell::Impl::Win::watch_drag(guint button) {
  stop_watching_drag();
  drag_button_ = button >= 1 && button <= 5 ? button : 1;
  drag_polls_ = 0;
  settle_polls_ = 0;
  drag_watch_ = g_timeout_add(
      kDragPollMs,
      +[](gpointer self) -> gboolean {
        auto* win = static_cast<Win*>(self);
        if (win->drag_watch_tick()) return G_SOURCE_CONTINUE;
        win->drag_watch_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

// Whether to look again.
bool GtkShell::Impl::Win::drag_watch_tick() {
  if (window_ == nullptr) return false;
  if (settle_polls_ == 0 && drag_still_held()) return true;
  // Where the person left it is the window's own place now, whatever a resize meanwhile made of it.
  placement_.moved_by_user();
  keep_whole_in_work_area();
  return ++settle_polls_ < kSettlePolls;
}

bool GtkShell::Impl::Win::drag_still_held() {
  if (window_ == nullptr || ++drag_polls_ > kDragPollsAtMost) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkModifierType state{};
  gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), nullptr, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (drag_button_ - 1))) != 0;
}

void GtkShell::Impl::Win::stop_watching_drag() {
  if (drag_watch_ != 0) g_source_remove(drag_watch_);
  drag_watch_ = 0;
}

bool GtkShell::Impl::Win::keep_whole_in_work_area() {
  auto frame = frame_extents();
  auto area = monitor_rect(true);
  if (!frame || !area || !*area) return false;
  const int s = gtk_widget_get_scale_factor(window_);
  const PhysicalSize size{static_cast<std::uint32_t>(std::max(0, frame->width * s)),
                          static_cast<std::uint32_t>(std::max(0, frame->height * s))};
  const auto to = keep_inside_work_area({frame->x * s, frame->y * s}, size, **area);
  if (!to) return false;
  gtk_window_move(gtk_window(), to->x / s, to->y / s);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Window construction.

void GtkShell::Impl::Win::build(const WindowOptions& options) {
  create_toplevel(options);
  create_view(options);
  connect_view_signals();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_window_signals();
  show(options);
}

void GtkShell::Impl::Win::create_toplevel(const WindowOptions& options) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = gtk_window();
  gtk_window_set_title(gw, options.title.c_str());
  if (options.width > 0 && options.height > 0) {
    const int width = static_cast<int>(std::lround(options.width));
    const int height = static_cast<int>(std::lround(options.height));
    gtk_window_set_default_size(gw, width, height);
    // GTK sizes a window the user may not resize by its content's request, not its default size
    // (a web view asks for 200 high): the request carries the size asked for.
    if (!options.resizable) gtk_widget_set_size_request(window_, width, height);
  }
  if (options.position) {
    gtk_window_move(gw, static_cast<int>(std::lround(options.position->first)),
                    static_cast<int>(std::lround(options.position->second)));
  }
  gtk_window_set_decorated(gw, options.decorations);
  gtk_window_set_resizable(gw, options.resizable);
  if (!options.minimizable || !options.resizable) {
    // The functions the frame offers, named one by one: openbox ignores every Motif function hint
    // that carries the "all but" bit. Set on realizing, before the window maps, which is when
    // window managers read them.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (options.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (options.resizable) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       gdk_window_set_functions(gtk_widget_get_window(widget),
                                                static_cast<GdkWMFunction>(GPOINTER_TO_INT(data)));
                     }),
                     GINT_TO_POINTER(functions));
  }
  if (!options.minimizable && !options.resizable) {
    // Still openbox gives every normal window a minimise button, Motif hints or not: only a
    // window of the toolbar kind has neither minimise nor maximise, and keeps its title and close.
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_TOOLBAR);
  }
  gtk_window_set_keep_above(gw, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
  gtk_window_set_focus_on_map(gw, options.focused);
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
}

// Each window has its own content manager: its own bridge script, label and secret.
WebKitUserContentManager* GtkShell::Impl::Win::create_page_bridge() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string channel(kBridgeChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
  const std::string secret = shell_.bridge_.add_window(*this);
  const std::string script = bridge_script(label_, secret, shell_.bridge_.own_origins(), kPageOrigin);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), to_callback(&Win::on_message), this);
  return content;
}

void GtkShell::Impl::Win::create_view(const WindowOptions& options) {
  WebKitUserContentManager* content = create_page_bridge();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page's backup speech engine records from the microphone.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              platform::env("PARLOWICK_PAGE_CONSOLE").has_value());
  // Reading aloud starts from a global shortcut or a drop, not a click in the page, so our own
  // page may play sound without one (the default allows silent media only).
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context_, "user-content-manager", content, "settings", settings,
      "website-policies", policies, "is-controlled-by-automation", shell_.options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  g_object_unref(settings);
  if (options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (options.background_rgb) {
    const auto rgb = *options.background_rgb;
    const GdkRGBA bg{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);
  }
}

void GtkShell::Impl::Win::connect_view_signals() {
  g_signal_connect(view_, "decide-policy", to_callback(&Win::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", to_callback(&Win::on_load_changed), this);
  g_signal_connect(view_, "user-message-received", to_callback(&Win::on_user_message), this);
  g_signal_connect(view_, "web-process-terminated", to_callback(&Win::on_web_process_terminated), this);
  g_signal_connect(view_, "permission-request", to_callback(&Win::on_permission_request), this);
  g_signal_connect(view_, "button-press-event", to_callback(&Win::on_button_press), this);
  // WebKitGTK gives the page no File objects for files dropped from another client, only their
  // addresses as text: the bar's window reads such files itself.
  if (label_ == "main") g_signal_connect(view_, "drag-data-received", to_callback(&Win::on_drag_data_received), this);
  // A WebDriver closes its browsing context at the end of its session: that closes the window.
  if (shell_.options_.automation) {
    g_signal_connect(view_, "close", to_callback(+[](WebKitWebView*, gpointer self) {
                       auto* win = static_cast<Win*>(self);
                       if (win->window_ != nullptr) gtk_window_close(GTK_WINDOW(win->window_));
                     }),
                     this);
  }
}

void GtkShell::Impl::Win::connect_window_signals() {
  g_signal_connect(window_, "delete-event", to_callback(&Win::on_delete), this);
  g_signal_connect(window_, "destroy", to_callback(&Win::on_destroy), this);
  g_signal_connect(window_, "configure-event", to_callback(&Win::on_configure), this);
  g_signal_connect(window_, "focus-in-event", to_callback(&Win::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", to_callback(&Win::on_focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", to_callback(&Win::on_scale_factor), this);
}

void GtkShell::Impl::Win::show(const WindowOptions& options) {
  webkit_web_view_load_uri(view_, page_url(options.page, shell_.options_.dev_server).c_str());
  if (!options.focused) {
    // A window that opens without the focus goes on top all the same, as on Windows: openbox puts
    // it under the focused window of its layer (the bar, when it was just clicked), where the bar
    // would hide what they share.
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_raise(gdk);
                       return FALSE;
                     }),
                     nullptr);
  }
  gtk_widget_show_all(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    std::lock_guard lock(shell_.mutex_);
    handle_ = NativeHandle{NativeHandle::Kind::X11, static_cast<std::uintptr_t>(GDK_WINDOW_XID(gdk))};
  }
}

// ---------------------------------------------------------------------------------------------
// Signals.

gboolean GtkShell::Impl::Win::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
  auto* win = static_cast<Win*>(self);
  // Only a page on the program's own scheme can fetch kept bytes from it.
  const bool own_scheme = origin_of(win->page_address()) == kPageOrigin;
  auto answer = page_reply(reply, jsc_value_get_context(value), own_scheme ? win->shell_.kept_ : nullptr, win->label_,
                           win->shell_.bridge_.secret(win->label_));
  // A message that is no text is no valid message: it reaches the bridge empty.
  GText text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  win->shell_.bridge_.receive(win->label_, text ? text.get() : "", std::move(answer));
  return TRUE;
}

// Navigation stays on the program's own page; new windows are never opened by a page.
gboolean GtkShell::Impl::Win::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer self) {
  auto* win = static_cast<Win*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_own_origin(origin_of(uri ? uri : ""), win->shell_.options_.dev_server)) {
    std::fprintf(stderr, "parlowick: refused to leave the page for %s\n", uri ? uri : "?");
    webkit_policy_decision_ignore(decision);
    if (win->shell_.options_.navigation_refused) win->shell_.options_.navigation_refused(win->label_, uri ? uri : "");
    return TRUE;
  }
  return FALSE;
}

void GtkShell::Impl::Win::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* win = static_cast<Win*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    win->shell_.bridge_.document_committed(win->label_);
    win->shell_.kept_->bytes.drop_window(win->label_);
    // The new document's extension, if any, says so itself; WebKit reports the commit first.
    win->shell_.kept_->extension.erase(win->label_);
  } else if (event == WEBKIT_LOAD_FINISHED && win->shell_.options_.page_loaded) {
    win->shell_.options_.page_loaded(win->label_);
  }
}

// Only the web extension sends messages to the view, and only for a document of the program's own
// origin; the shell checks the origin again, since the view may have moved on.
gboolean GtkShell::Impl::Win::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
  auto* win = static_cast<Win*>(self);
  if (std::string_view(webkit_user_message_get_name(message)) != kExtensionReadyMessage) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(t)"))) return TRUE;
  guint64 document = 0;
  g_variant_get(params, "(t)", &document);
  if (origin_of(win->page_address()) == kPageOrigin) {
    win->shell_.kept_->extension.insert_or_assign(win->label_, KeptAnswers::Ready{view, document});
  }
  return TRUE;
}

void GtkShell::Impl::Win::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* win = static_cast<Win*>(self);
  win->shell_.kept_->extension.erase(win->label_);
}

// The microphone is granted to the program's own page; every other request is denied.
gboolean GtkShell::Impl::Win::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                                    gpointer self) {
  auto* win = static_cast<Win*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const bool own = is_own_origin(origin_of(uri ? uri : ""), win->shell_.options_.dev_server);
  auto* media =
      WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ? WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request) : nullptr;
  if (own && media != nullptr && webkit_user_media_permission_is_for_audio_device(media) &&
      !webkit_user_media_permission_is_for_video_device(media)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean GtkShell::Impl::Win::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  static_cast<Win*>(self)->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

gboolean GtkShell::Impl::Win::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* win = static_cast<Win*>(self);
  if (!win->shell_.quitting_) win->window_event(WindowEvent::CloseRequested);
  return FALSE;
}

void GtkShell::Impl::Win::on_destroy(GtkWidget*, gpointer self) {
  auto* win = static_cast<Win*>(self);
  win->forget_widgets();
  win->shell_.kept_->bytes.drop_window(win->label_);
  win->shell_.kept_->extension.erase(win->label_);
  win->shell_.windows_.destroyed(*win, win->shell_.quitting_);
}

gboolean GtkShell::Impl::Win::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* win = static_cast<Win*>(self);
  const std::pair<int, int> pos{event->x, event->y}, size{event->width, event->height};
  if (win->last_position_ && *win->last_position_ != pos) win->window_event(WindowEvent::Moved);
  if (win->last_size_ && *win->last_size_ != size) win->window_event(WindowEvent::Resized);
  win->last_position_ = pos;
  win->last_size_ = size;
  return FALSE;
}

gboolean GtkShell::Impl::Win::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Win*>(self)->window_event(WindowEvent::Focused);
  return FALSE;
}

gboolean GtkShell::Impl::Win::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Win*>(self)->window_event(WindowEvent::Blurred);
  return FALSE;
}

void GtkShell::Impl::Win::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
  static_cast<Win*>(self)->window_event(WindowEvent::ScaleFactorChanged);
}

// Runs after WebKit's own handler, which takes the same data for the page.
void GtkShell::Impl::Win::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                                guint, guint, gpointer self) {
  auto* win = static_cast<Win*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  win->forget_drop();
  win->drag_context_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (is_file_uri(*uri)) win->drag_uris_.emplace_back(*uri);
  }
  g_strfreev(uris);
}

void GtkShell::Impl::Win::forget_drop() {
  if (drag_context_ != nullptr) g_object_unref(drag_context_);
  drag_context_ = nullptr;
  drag_uris_.clear();
}

void GtkShell::Impl::Win::dropped(GdkDragContext* context) {
  if (context != drag_context_ || drag_uris_.empty()) return;
  std::vector<DroppedFile> files;
  for (const auto& uri : drag_uris_) files.push_back(read_dropped_uri(uri));
  forget_drop();
  // The program's own page fetches the bytes from its scheme; a page of the development server
  // cannot reach that scheme and gets them in the event.
  KeepDroppedBytes keep;
  if (origin_of(page_address()) == kPageOrigin) {
    keep = [this](std::vector<std::uint8_t> bytes) { return shell_.kept_->bytes.put(label_, std::move(bytes)); };
  }
  auto payload = files_dropped_payload(std::move(files), keep);
  if (keep) watch_expiry(shell_.kept_);
  shell_.bridge_.deliver(label_, kFilesDroppedEvent, payload);
}

// ---------------------------------------------------------------------------------------------
// Windows of the shell.

Result<std::shared_ptr<Window>> GtkShell::Impl::create(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  auto win = std::make_shared<Win>(*this, options);
  if (auto added = windows_.add(win); !added) return fail(added.error());
  win->build(options);
  return std::shared_ptr<Window>(win);
}

std::shared_ptr<GtkShell::Impl::Win> GtkShell::Impl::find(const std::string& label) {
  return std::static_pointer_cast<Win>(windows_.find(label));
}

void GtkShell::Impl::read_clipboard(std::function<void(std::optional<std::string> text)> answer) {
  using Answer = std::function<void(std::optional<std::string>)>;
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Answer> held(static_cast<Answer*>(data));
        (*held)(text ? std::optional<std::string>(text) : std::nullopt);
      },
      new Answer(std::move(answer)));
}

void GtkShell::Impl::write_clipboard(const std::string& text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
}

// ---------------------------------------------------------------------------------------------
// The asset scheme.

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (auto token = kept_bytes_token(path ? path : "")) return serve_kept(request, *token);
  auto served = serve_asset(*options_.page, path && *path ? path : "/");
  if (!served) return refuse_request(request, served.error());
  finish_request(request, std::move(served->bytes), served->content_type, "no-cache",
                 served->security_policy ? &*served->security_policy : nullptr);
}

// Kept bytes go only to the window they were kept for, while it shows the program's own page.
void GtkShell::Impl::serve_kept(WebKitURISchemeRequest* request, std::string_view token) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::optional<Call::Bytes> bytes;
  for (const auto& window : windows_.all()) {
    auto win = std::static_pointer_cast<Win>(window);
    if (view == nullptr || win->view() != view || origin_of(win->page_address()) != kPageOrigin) continue;
    bytes = kept_->bytes.take(token, win->label());
    if (bytes && options_.kept_bytes_fetched) options_.kept_bytes_fetched(win->label(), std::string(token));
  }
  if (!bytes) return refuse_request(request, "no such answer");
  finish_request(request, std::move(*bytes), "application/octet-stream", "no-store", nullptr);
}

// ---------------------------------------------------------------------------------------------
// The loop.

int GtkShell::Impl::run(Hooks hooks) {
  hooks_ = std::move(hooks);
  loop_thread_ = std::this_thread::get_id();
  if (auto opened = open_display(); !opened) {
    std::fprintf(stderr, "error while building the voice companion: %s\n", opened.error().c_str());
    return 101;
  }
  create_web_context();
  watch_drops();
  watch_termination();
  shortcuts_ = std::make_unique<X11Shortcuts>([this](const std::string& label, const std::string& text, bool pressed) {
    bridge_.shortcut_notice(label, text, pressed);
  });
  loop_running_ = true;
  if (auto opened = open_startup_windows(); !opened) {
    std::fprintf(stderr, "error while building the voice companion: %s\n", opened.error().c_str());
    loop_running_ = false;
    stop_watching_termination();
    return 101;
  }
  if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::Ready);
  if (hooks_.setup) hooks_.setup(owner_);
  if (!exit_requested()) gtk_main();
  loop_running_ = false;
  if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::Exit);
  close_everything();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

Status GtkShell::Impl::open_display() {
  if (options_.page == nullptr) return fail("no page to show");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return ok();
}

// One web context for all windows: the page's storage, and the program's own scheme.
void GtkShell::Impl::create_web_context() {
  std::filesystem::path data = options_.web_data_dir;
  if (data.empty()) {
    auto app_data = owner_.app_data_dir();
    if (app_data) data = *app_data;
  }
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data / "webview").c_str(), "base-cache-directory",
                                      (data / "webview-cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Before the first web process starts: each one loads the extension from there, if it is there.
  const auto extensions = options_.web_extensions_dir.empty() ? web_extensions_dir() : options_.web_extensions_dir;
  if (!extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new_string(std::string(kPageOrigin).c_str()));
  }
  kept_->handed = options_.bytes_handed;
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) allow_automation();
}

// A WebDriver session gets window "main"'s web view: the driver never opens windows of its own.
void GtkShell::Impl::allow_automation() {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started",
                   to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, std::string(kIdentity.product_name).c_str());
                     unsigned major = 0, minor = 0, micro = 0;
                     std::sscanf(std::string(kIdentity.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
                     webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                                         static_cast<guint64>(micro));
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      to_callback(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                                        auto win = static_cast<Impl*>(shell)->find("main");
                                        return win ? win->view() : nullptr;
                                      }),
                                      self);
                   }),
                   this);
}

Status GtkShell::Impl::open_startup_windows() {
  for (const auto& options : options_.windows) {
    auto created = create(options);
    if (!created) return fail(created.error());
  }
  return ok();
}

bool GtkShell::Impl::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_code_.has_value();
}

// WebKit's own "drag-drop" handler takes every drop and ends the signal, so a handler of ours would
// never run: an emission hook sees each drop first.
void GtkShell::Impl::watch_drops() {
  drop_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer self) -> gboolean {
        if (count < 2) return TRUE;
        auto* widget = g_value_get_object(&values[0]);
        auto* context = GDK_DRAG_CONTEXT(g_value_get_object(&values[1]));
        for (const auto& window : static_cast<Impl*>(self)->windows_.all()) {
          auto win = std::static_pointer_cast<Win>(window);
          if (win->view() != nullptr && G_OBJECT(win->view()) == widget) win->dropped(context);
        }
        return TRUE;
      },
      this, nullptr);
}

// A request from outside to end the program (the session ending, kill, Ctrl+C in a terminal)
// ends the loop as an exit does, so that what runs at its end still runs: above all GTK's
// hand-over of the clipboard we own to the desktop's clipboard manager at the end of gtk_main,
// which a process killed outright never makes. The handlers go with the first such signal, so a
// second one finds the system's default and ends the process at once.
void GtkShell::Impl::watch_termination() {
  constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    termination_sources_[i] = g_unix_signal_add(
        kSignals[i],
        +[](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          impl->stop_watching_termination();
          impl->owner_.exit(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void GtkShell::Impl::stop_watching_termination() {
  for (auto& source : termination_sources_) {
    if (source != 0) g_source_remove(source);
    source = 0;
  }
}

void GtkShell::Impl::close_everything() {
  stop_watching_termination();
  if (drop_hook_ != 0) g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), drop_hook_);
  drop_hook_ = 0;
  quitting_ = true;
  for (const auto& window : windows_.all()) {
    if (auto* widget = std::static_pointer_cast<Win>(window)->widget()) gtk_widget_destroy(widget);
  }
  shortcuts_.reset();
  if (kept_->timer != 0) g_source_remove(kept_->timer);
  kept_->timer = 0;
  // Let pending work settle so that the web processes are told to go.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(context_);
  context_ = nullptr;
}

// ---------------------------------------------------------------------------------------------

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

GtkShell::~GtkShell() = default;

int GtkShell::run(Hooks hooks) { return impl_->run(std::move(hooks)); }

std::shared_ptr<Window> GtkShell::window(std::string_view label) { return impl_->find(std::string(label)); }

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowOptions& options) {
  return impl_->run_sync([this, &options] { return impl_->create(options); });
}

Status GtkShell::emit_all(std::string_view event, std::string payload_json) {
  return emit_to("*", event, std::move(payload_json));
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  return impl_->bridge_.emit(label, event, std::move(payload_json));
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(kIdentity.identifier);
}

Result<std::filesystem::path> GtkShell::resource_dir() { return platform::executable_dir(); }

std::filesystem::path web_extensions_dir() {
  const auto program = platform::executable_dir();
  return program.empty() ? std::filesystem::path() : program / "web-extensions";
}

bool GtkShell::exit(int code) {
  {
    std::lock_guard lock(impl_->mutex_);
    if (!impl_->exit_code_) impl_->exit_code_ = code;
  }
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  return true;
}

void GtkShell::post(std::function<void()> fn) { post_to_loop(std::move(fn)); }

std::future<Result<std::string>> GtkShell::run_script(const std::string& label, std::string body) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  post([this, label, body = std::move(body), promise] {
    auto win = impl_->find(label);
    if (!win || win->view() == nullptr) {
      promise->set_value(fail("no window " + label));
      return;
    }
    auto* held = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
    webkit_web_view_call_async_javascript_function(
        win->view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> p(
              static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*p)->set_value(fail(error ? error->message : "the script failed"));
            if (error) g_error_free(error);
            return;
          }
          std::string json = "null";
          if (!jsc_value_is_undefined(value)) {
            GText text(jsc_value_to_json(value, 0));
            if (text) json = text.get();
          }
          g_object_unref(value);
          (*p)->set_value(std::move(json));
        },
        held);
  });
  return future;
}

std::future<Status> GtkShell::save_snapshot(const std::string& label, std::filesystem::path png) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  post([this, label, png = std::move(png), promise] {
    auto win = impl_->find(label);
    if (!win || win->view() == nullptr) {
      promise->set_value(fail("no window " + label));
      return;
    }
    struct Job {
      std::filesystem::path png;
      std::shared_ptr<std::promise<Status>> promise;
    };
    webkit_web_view_get_snapshot(
        win->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            job->promise->set_value(fail(error ? error->message : "no snapshot"));
            if (error) g_error_free(error);
            return;
          }
          const auto written = cairo_surface_write_to_png(surface, job->png.c_str());
          cairo_surface_destroy(surface);
          if (written != CAIRO_STATUS_SUCCESS) {
            job->promise->set_value(fail("cannot write " + job->png.string()));
          } else {
            job->promise->set_value(ok());
          }
        },
        new Job{png, promise});
  });
  return future;
}

}  // namespace parlowick::shell
