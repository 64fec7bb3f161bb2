// GTK and Xlib first: Xlib defines `Status` as a macro, which our own Status must not meet.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#undef Status

#include "shell/gtk/gtk_shell.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/system.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/x11_shortcuts.hpp"
#include "util/json_writer.hpp"

namespace parlowick::shell {

namespace {

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree<char>>;

std::string random_token() {
  std::random_device rd;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kDigits[rd() % 16];
  return token;
}

// Signal handlers are plain functions of their own types.
template <class F>
GCallback to_callback(F fn) {
  return reinterpret_cast<GCallback>(fn);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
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

// One answer to a page's message, given once from any thread; delivered on the loop thread.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    // A call dropped without an answer must not leave the page waiting forever.
    if (!answered_.exchange(true)) deliver("e" + json::quote("The command ended without an answer."));
  }

  void resolve_json(std::string_view json) { answer("j" + std::string(json.empty() ? "null" : json)); }
  void resolve_bytes(const std::vector<std::uint8_t>& bytes) {
    GText b64(g_base64_encode(bytes.data(), bytes.size()));
    answer("b" + std::string(b64.get()));
  }
  void reject_json(std::string_view json) { answer("e" + std::string(json)); }
  void reject_text(std::string_view text) { reject_json(json::quote(text)); }

 private:
  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    deliver(std::move(envelope));
  }
  void deliver(std::string envelope) {
    auto* reply = reply_;
    auto* context = context_;
    post_to_loop([reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace

// ---------------------------------------------------------------------------------------------
class GtkShell::Impl {
 public:
  class Win;

  Impl(GtkShell& owner, GtkShellOptions options) : owner_(owner), options_(std::move(options)) {}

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
  void destroyed(Win* win);
  void deliver_event(const std::string& target, const std::string& event, const std::string& payload);
  void handle_message(Win& win, JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_shell_operation(Win& win, const std::string& name, const nlohmann::json& args, const ReplyPtr& reply);
  void serve(WebKitURISchemeRequest* request);
  std::vector<std::string> own_origins() const;

  GtkShell& owner_;
  GtkShellOptions options_;
  Hooks hooks_;
  std::thread::id loop_thread_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Win>, std::less<>> windows_;
  std::optional<int> exit_code_;
  bool quitting_ = false;
  std::atomic<bool> loop_running_{false};
  std::uint64_t next_listener_ = 1;
};

class GtkShell::Impl::Win final : public Window {
 public:
  Win(Impl& shell, const WindowOptions& options) : shell_(shell), label_(options.label), token_(random_token()) {}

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
      if (window_ == nullptr) return fail("the window is closed");
      gtk_window_set_keep_above(GTK_WINDOW(window_), on);
      return ok();
    });
  }
  Result<double> scale_factor() const override {
    return shell_.run_sync([this]() -> Result<double> {
      if (window_ == nullptr) return fail("the window is closed");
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

  Result<std::optional<Rect>> monitor_rect(bool work_area) const {
    return shell_.run_sync([this, work_area]() -> Result<std::optional<Rect>> {
      if (window_ == nullptr) return fail("the window is closed");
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

  Result<GdkRectangle> frame_extents() const {
    if (window_ == nullptr) return fail("the window is closed");
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return fail("the window is not shown");
    GdkRectangle rect;
    gdk_window_get_frame_extents(gdk, &rect);
    return rect;
  }

  void build(const WindowOptions& options);

  Impl& shell_;
  std::string label_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<NativeHandle> handle_;
  std::map<std::uint64_t, std::string> listeners_;  // id -> event
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press_;
  std::optional<std::pair<int, int>> last_position_, last_size_;
};

// ---------------------------------------------------------------------------------------------
// Window construction and signals.

void GtkShell::Impl::Win::build(const WindowOptions& options) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, options.title.c_str());
  if (options.width > 0 && options.height > 0) {
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(options.width)),
                                static_cast<int>(std::lround(options.height)));
  }
  if (options.position) {
    gtk_window_move(gw, static_cast<int>(std::lround(options.position->first)),
                    static_cast<int>(std::lround(options.position->second)));
  }
  gtk_window_set_decorated(gw, options.decorations);
  gtk_window_set_resizable(gw, options.resizable);
  gtk_window_set_keep_above(gw, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
  gtk_window_set_focus_on_map(gw, options.focused);
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // Each window has its own content manager: its own bridge, label and secret.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeChannel).c_str(),
                                                                         nullptr);
  const std::string script = bridge_script(label_, token_, shell_.own_origins());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeChannel);
  g_signal_connect(content, signal.c_str(),
                   to_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     win->shell_.handle_message(*win, value, reply);
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page's backup speech engine records from the microphone.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              platform::env("PARLOWICK_PAGE_CONSOLE").has_value());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context_, "user-content-manager",
                                       content, "settings", settings, nullptr));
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

  // Navigation stays on the program's own page; new windows are never opened by a page.
  g_signal_connect(view_, "decide-policy",
                   to_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(request);
                     const std::string origin = origin_of(uri ? uri : "");
                     if (!is_own_origin(origin, win->shell_.options_.dev_server)) {
                       std::fprintf(stderr, "parlowick: refused to leave the page for %s\n", uri ? uri : "?");
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "load-changed", to_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* win = static_cast<Win*>(self);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       win->listeners_.clear();  // a new document has no subscriptions yet
                     } else if (event == WEBKIT_LOAD_FINISHED && win->shell_.options_.page_loaded) {
                       win->shell_.options_.page_loaded(win->label_);
                     }
                   }),
                   this);
  // The microphone is granted to the program's own page; every other request is denied.
  g_signal_connect(view_, "permission-request",
                   to_callback(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     const char* uri = webkit_web_view_get_uri(view);
                     const bool own = is_own_origin(origin_of(uri ? uri : ""), win->shell_.options_.dev_server);
                     if (own && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                         webkit_user_media_permission_is_for_audio_device(
                             WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                         !webkit_user_media_permission_is_for_video_device(
                             WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
                       webkit_permission_request_allow(request);
                     } else {
                       webkit_permission_request_deny(request);
                     }
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "button-press-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     win->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
                     return FALSE;
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     if (win->shell_.hooks_.window_event && !win->shell_.quitting_) {
                       win->shell_.hooks_.window_event(*win, WindowEvent::CloseRequested);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", to_callback(+[](GtkWidget*, gpointer self) {
                     auto* win = static_cast<Win*>(self);
                     win->shell_.destroyed(win);
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   to_callback(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     auto& hook = win->shell_.hooks_.window_event;
                     const std::pair<int, int> pos{event->x, event->y}, size{event->width, event->height};
                     if (win->last_position_ && *win->last_position_ != pos && hook) hook(*win, WindowEvent::Moved);
                     if (win->last_size_ && *win->last_size_ != size && hook) hook(*win, WindowEvent::Resized);
                     win->last_position_ = pos;
                     win->last_size_ = size;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     if (win->shell_.hooks_.window_event) win->shell_.hooks_.window_event(*win, WindowEvent::Focused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* win = static_cast<Win*>(self);
                     if (win->shell_.hooks_.window_event) win->shell_.hooks_.window_event(*win, WindowEvent::Blurred);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "notify::scale-factor", to_callback(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* win = static_cast<Win*>(self);
                     if (win->shell_.hooks_.window_event) {
                       win->shell_.hooks_.window_event(*win, WindowEvent::ScaleFactorChanged);
                     }
                   }),
                   this);

  webkit_web_view_load_uri(view_, page_url(options.page, shell_.options_.dev_server).c_str());
  gtk_widget_show_all(window_);

  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    std::lock_guard lock(shell_.mutex_);
    handle_ = NativeHandle{NativeHandle::Kind::X11, static_cast<std::uintptr_t>(GDK_WINDOW_XID(gdk))};
  }
}

std::vector<std::string> GtkShell::Impl::own_origins() const {
  std::vector<std::string> origins{std::string(kPageOrigin)};
  if (options_.dev_server) origins.emplace_back(kDevServerOrigin);
  return origins;
}

Result<std::shared_ptr<Window>> GtkShell::Impl::create(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  {
    std::lock_guard lock(mutex_);
    if (windows_.count(options.label) != 0) {
      return fail("a window with label `" + options.label + "` already exists");
    }
  }
  auto win = std::make_shared<Win>(*this, options);
  {
    std::lock_guard lock(mutex_);
    windows_.emplace(options.label, win);
  }
  win->build(options);
  return std::shared_ptr<Window>(win);
}

void GtkShell::Impl::destroyed(Win* raw) {
  std::shared_ptr<Win> win;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(raw->label_);
    if (it == windows_.end() || it->second.get() != raw) return;
    win = it->second;
    windows_.erase(it);
    last = windows_.empty();
  }
  win->window_ = nullptr;
  win->view_ = nullptr;
  win->listeners_.clear();
  if (shortcuts_) shortcuts_->remove_window(win->label_);
  if (quitting_) return;
  if (hooks_.window_event) hooks_.window_event(*win, WindowEvent::Destroyed);
  if (last) {
    // With no window left the shell asks to exit; the program never refuses.
    if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::ExitRequested);
    owner_.exit(0);
  }
}

// ---------------------------------------------------------------------------------------------
// The asset scheme.

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*options_.page, path && *path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(served.value().bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  const auto length = static_cast<gint64>(g_bytes_get_size(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->security_policy->c_str());
  }
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---------------------------------------------------------------------------------------------
// The command channel.

void GtkShell::Impl::handle_message(Win& win, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    reply->reject_text("The message to the shell is not valid.");
    return;
  }
  GText text(jsc_value_to_string(value));
  auto message = nlohmann::json::parse(text.get(), nullptr, false);
  const auto* token = message.is_object() && message.contains("t") ? &message["t"] : nullptr;
  const auto* name = message.is_object() && message.contains("n") ? &message["n"] : nullptr;
  if (token == nullptr || name == nullptr || !token->is_string() || !name->is_string()) {
    reply->reject_text("The message to the shell is not valid.");
    return;
  }
  // Only the bridge of the top frame holds the window's secret.
  if (token->get<std::string>() != win.token_) {
    reply->reject_text("Calls are accepted only from the top frame of the program's own page.");
    return;
  }
  const std::string command = name->get<std::string>();
  nlohmann::json args = message.contains("a") ? message["a"] : nlohmann::json::object();
  const char* uri = win.view_ ? webkit_web_view_get_uri(win.view_) : nullptr;
  const bool own = is_own_origin(origin_of(uri ? uri : ""), options_.dev_server);
  if (auto refusal = refuse_call(command, win.label_, own)) {
    reply->reject_text(*refusal);
    return;
  }
  if (command.starts_with("plugin:")) {
    handle_shell_operation(win, command, args, reply);
    return;
  }
  if (!args.is_object()) {
    reply->reject_text("invalid args for command " + command + ": the arguments must be a JSON object");
    return;
  }
  Call::Responder responder{
      [reply](std::string json) { reply->resolve_json(json); },
      [reply](Call::Bytes bytes) { reply->resolve_bytes(bytes); },
      [reply](std::string json) { reply->reject_json(json); },
  };
  auto call = std::make_shared<Call>(command, std::move(args), win.label_, &owner_, std::move(responder));
  if (!hooks_.command || !hooks_.command(call)) call->reject_text(not_found_text(command));
}

namespace {

Result<bool> bool_arg(const nlohmann::json& args, const char* key, const std::string& op) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_boolean()) {
    return fail("invalid args `" + std::string(key) + "` for command `" + op + "`: expected a boolean");
  }
  return args[key].get<bool>();
}

Result<std::string> text_arg(const nlohmann::json& args, const char* key, const std::string& op) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
    return fail("invalid args `" + std::string(key) + "` for command `" + op + "`: expected a string");
  }
  return args[key].get<std::string>();
}

Result<double> number_arg(const nlohmann::json& args, const char* key, const std::string& op) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) {
    return fail("invalid args `" + std::string(key) + "` for command `" + op + "`: expected a number");
  }
  return args[key].get<double>();
}

}  // namespace

void GtkShell::Impl::handle_shell_operation(Win& win, const std::string& name, const nlohmann::json& args,
                                            const ReplyPtr& reply) {
  const std::string op = name.substr(name.find('|') + 1);
  const std::string module = name.substr(7, name.find('|') - 7);
  auto done = [&](const Status& status) {
    if (status) {
      reply->resolve_json("null");
    } else {
      reply->reject_text(status.error());
    }
  };
  auto with_bool = [&](auto&& apply) {
    auto value = bool_arg(args, "value", name);
    if (!value) return reply->reject_text(value.error());
    apply(*value);
    reply->resolve_json("null");
  };

  if (module == "window") {
    if (win.window_ == nullptr) return reply->reject_text("the window is closed");
    GtkWindow* gw = GTK_WINDOW(win.window_);
    if (op == "unmaximize") {
      gtk_window_unmaximize(gw);
      return reply->resolve_json("null");
    }
    if (op == "set_decorations") return with_bool([&](bool v) { gtk_window_set_decorated(gw, v); });
    if (op == "set_shadow") return with_bool([](bool) {});  // undecorated X11 windows draw no shadow
    if (op == "set_resizable") return with_bool([&](bool v) { gtk_window_set_resizable(gw, v); });
    if (op == "set_always_on_top") return with_bool([&](bool v) { gtk_window_set_keep_above(gw, v); });
    if (op == "set_visible_on_all_workspaces") {
      return with_bool([&](bool v) { v ? gtk_window_stick(gw) : gtk_window_unstick(gw); });
    }
    if (op == "scale_factor") {
      return reply->resolve_json(std::to_string(gtk_widget_get_scale_factor(win.window_)));
    }
    if (op == "set_size") {
      auto w = number_arg(args, "width", name);
      if (!w) return reply->reject_text(w.error());
      auto h = number_arg(args, "height", name);
      if (!h) return reply->reject_text(h.error());
      if (!(*w >= 1 && *h >= 1 && *w <= 100000 && *h <= 100000)) {
        return reply->reject_text("invalid args for command `" + name + "`: the size must be positive");
      }
      gtk_window_resize(gw, static_cast<int>(std::ceil(*w)), static_cast<int>(std::ceil(*h)));
      return reply->resolve_json("null");
    }
    if (op == "start_dragging") {
      if (win.last_press_) {
        const auto& p = *win.last_press_;
        gtk_window_begin_move_drag(gw, static_cast<int>(p.button), static_cast<int>(p.x_root),
                                   static_cast<int>(p.y_root), p.time);
      } else {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(win.window_));
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
      }
      return reply->resolve_json("null");
    }
    if (op == "close") {
      // The answer goes first; the close follows it through the loop.
      reply->resolve_json("null");
      std::weak_ptr<Win> weak = std::static_pointer_cast<Win>(owner_.window(win.label_));
      owner_.post([weak] {
        if (auto w = weak.lock(); w && w->window_ != nullptr) gtk_window_close(GTK_WINDOW(w->window_));
      });
      return;
    }
  } else if (module == "event") {
    if (op == "listen") {
      auto event = text_arg(args, "event", name);
      if (!event) return reply->reject_text(event.error());
      if (!valid_event_name(*event)) {
        return reply->reject_text("Event names may only hold letters, digits and - / : _");
      }
      const auto id = next_listener_++;
      win.listeners_.emplace(id, *event);
      return reply->resolve_json(std::to_string(id));
    }
    if (op == "unlisten") {
      if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
        return reply->reject_text("invalid args `eventId` for command `" + name + "`: expected a listener id");
      }
      win.listeners_.erase(args["eventId"].get<std::uint64_t>());
      return reply->resolve_json("null");
    }
  } else if (module == "clipboard-manager") {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (op == "read_text") {
      auto* held = new ReplyPtr(reply);
      gtk_clipboard_request_text(
          clipboard,
          +[](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<ReplyPtr> r(static_cast<ReplyPtr*>(data));
            (*r)->resolve_json(json::quote(text ? text : ""));
          },
          held);
      return;
    }
    if (op == "write_text") {
      auto text = text_arg(args, "text", name);
      if (!text) return reply->reject_text(text.error());
      gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
      return reply->resolve_json("null");
    }
  } else if (module == "global-shortcut") {
    if (!shortcuts_) return reply->reject_text("Global shortcuts are not available.");
    if (op == "unregister_all") {
      shortcuts_->remove_all();
      return reply->resolve_json("null");
    }
    auto shortcut = text_arg(args, "shortcut", name);
    if (!shortcut) return reply->reject_text(shortcut.error());
    if (op == "register") return done(shortcuts_->add(win.label_, *shortcut));
    if (op == "unregister") return done(shortcuts_->remove(*shortcut));
    if (op == "is_registered") {
      auto found = shortcuts_->contains(*shortcut);
      if (!found) return reply->reject_text(found.error());
      return reply->resolve_json(*found ? "true" : "false");
    }
  }
  reply->reject_text(not_found_text(name));
}

void GtkShell::Impl::deliver_event(const std::string& target, const std::string& event, const std::string& payload) {
  std::vector<std::shared_ptr<Win>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, win] : windows_) {
      if (target == "*" || label == target) targets.push_back(win);
    }
  }
  for (const auto& win : targets) {
    if (win->view_ == nullptr) continue;
    bool listening = false;
    for (const auto& [id, name] : win->listeners_) listening = listening || name == event;
    if (!listening) continue;
    const std::string script = event_script(win->token_, event, payload);
    webkit_web_view_evaluate_javascript(win->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// The loop.

int GtkShell::Impl::run(Hooks hooks) {
  hooks_ = std::move(hooks);
  loop_thread_ = std::this_thread::get_id();
  if (options_.page == nullptr) {
    std::fputs("error while building the voice companion: no page to show\n", stderr);
    return 101;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while building the voice companion: cannot open the display\n", stderr);
    return 101;
  }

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
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  shortcuts_ = std::make_unique<X11Shortcuts>([this](const std::string& label, const std::string& text, bool pressed) {
    nlohmann::ordered_json payload{{"shortcut", text}, {"state", pressed ? "Pressed" : "Released"}};
    deliver_event(label, "global-shortcut", payload.dump());
  });

  loop_running_ = true;
  for (const auto& options : options_.windows) {
    auto created = create(options);
    if (!created) {
      std::fprintf(stderr, "error while building the voice companion: %s\n", created.error().c_str());
      loop_running_ = false;
      return 101;
    }
  }
  if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::Ready);
  if (hooks_.setup) hooks_.setup(owner_);

  bool quit_now = false;
  {
    std::lock_guard lock(mutex_);
    quit_now = exit_code_.has_value();
  }
  if (!quit_now) gtk_main();
  loop_running_ = false;

  if (hooks_.run_event) hooks_.run_event(owner_, RunEvent::Exit);
  quitting_ = true;
  std::vector<std::shared_ptr<Win>> left;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, win] : windows_) left.push_back(win);
  }
  for (auto& win : left) {
    if (win->window_ != nullptr) gtk_widget_destroy(win->window_);
  }
  shortcuts_.reset();
  // Let pending work settle so that the web processes are told to go.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(context_);
  context_ = nullptr;
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

// ---------------------------------------------------------------------------------------------

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

GtkShell::~GtkShell() = default;

int GtkShell::run(Hooks hooks) { return impl_->run(std::move(hooks)); }

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  std::lock_guard lock(impl_->mutex_);
  auto it = impl_->windows_.find(label);
  return it == impl_->windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowOptions& options) {
  return impl_->run_sync([this, &options] { return impl_->create(options); });
}

Status GtkShell::emit_all(std::string_view event, std::string payload_json) {
  return emit_to("*", event, std::move(payload_json));
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return fail("Event names may only hold letters, digits and - / : _");
  post([this, target = std::string(label), name = std::string(event), payload = std::move(payload_json)] {
    impl_->deliver_event(target, name, payload);
  });
  return ok();
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(kIdentity.identifier);
}

Result<std::filesystem::path> GtkShell::resource_dir() { return platform::executable_dir(); }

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
    auto win = std::static_pointer_cast<Impl::Win>(window(label));
    if (!win || win->view_ == nullptr) {
      promise->set_value(fail("no window " + label));
      return;
    }
    auto* held = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
    webkit_web_view_call_async_javascript_function(
        win->view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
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
    auto win = std::static_pointer_cast<Impl::Win>(window(label));
    if (!win || win->view_ == nullptr) {
      promise->set_value(fail("no window " + label));
      return;
    }
    struct Job {
      std::filesystem::path png;
      std::shared_ptr<std::promise<Status>> promise;
    };
    webkit_web_view_get_snapshot(
        win->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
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
