#pragma once
// The desktop shell as the program sees it: windows with labels, events to the page, the command
// channel, folders and exit. Backends: the GTK/WebKitGTK shell, and a headless one for tests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace parlowick::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Rect {
  PhysicalPosition position;
  PhysicalSize size;
};

// A native window handle, tagged by its kind so that Windows-only code can refuse others.
struct NativeHandle {
  enum class Kind { Win32, X11 };
  Kind kind;
  std::uintptr_t value;
};

enum class WindowEvent { Moved, Resized, Focused, Blurred, CloseRequested, Destroyed, ScaleFactorChanged };
enum class RunEvent { Ready, ExitRequested, Exit };

// A window created at run time (the update prompt).
struct WindowOptions {
  std::string label;
  std::string page = "index.html";
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  std::optional<std::pair<double, double>> position;  // logical pixels
  bool always_on_top = false;
  bool resizable = true;
  bool minimizable = true;
  bool focused = true;
  bool decorations = true;
  bool transparent = false;
  bool skip_taskbar = false;
  bool dark = false;
  // The web view's own handling of dropped files; off lets the page handle drops itself.
  bool drag_drop = true;
  std::optional<std::uint32_t> background_rgb;  // 0xRRGGBB
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::optional<NativeHandle> native_handle() const = 0;
  // Asks the window to close, as its own close control would (not a forced destroy).
  virtual Status request_close() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  // The full rectangle (task bar included) and the work area of the monitor the window is on,
  // if it is on one.
  virtual Result<std::optional<Rect>> current_monitor() const = 0;
  virtual Result<std::optional<Rect>> monitor_work_area() const = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  // Events carry a JSON payload (already encoded). Safe from any thread.
  virtual Status emit_all(std::string_view event, std::string payload_json) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> resource_dir() = 0;
  // Asks the event loop to end with this code; false when the request could not be taken.
  virtual bool exit(int code) = 0;
  // Runs `fn` on the event-loop thread.
  virtual void post(std::function<void()> fn) = 0;
};

// One command call from a page. Answered exactly once, from any thread; later answers are ignored.
class Call {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Responder {
    std::function<void(std::string json)> resolve_json;
    std::function<void(Bytes bytes)> resolve_bytes;
    std::function<void(std::string json_value)> reject;
  };

  // Arguments as a JSON object; `args` empty means the call carried a bytes payload.
  Call(std::string name, std::optional<nlohmann::json> args, std::string window_label, App* app,
       Responder responder);

  const std::string& name() const { return name_; }
  const nlohmann::json* args() const { return args_ ? &*args_ : nullptr; }
  const std::string& window_label() const { return window_label_; }
  // The application handle; the shell supplies it, it never comes from the arguments.
  App& app() const { return *app_; }

  void resolve_json(std::string json);
  void resolve_bytes(Bytes bytes);
  // Rejects with the text as a JSON string.
  void reject_text(std::string_view text);
  void reject_json(std::string json_value);
  bool answered() const { return answered_.load(); }

 private:
  bool claim();
  std::string name_;
  std::optional<nlohmann::json> args_;
  std::string window_label_;
  App* app_;
  Responder responder_;
  std::atomic<bool> answered_{false};
};

using CallPtr = std::shared_ptr<Call>;

// What the program gives the shell when it builds the application.
struct Hooks {
  std::function<void(App&)> setup;
  // Returns whether the name is one of the program's commands; when false the shell rejects the
  // call with "Command {name} not found".
  std::function<bool(const CallPtr&)> command;
  std::function<void(Window&, WindowEvent)> window_event;
  std::function<void(App&, RunEvent)> run_event;
};

std::string not_found_text(std::string_view command_name);

// A shell implementation: builds its windows from the configuration, then runs the event loop on
// the calling thread until the application exits, calling the hooks from that loop.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual int run(Hooks hooks) = 0;
};

}  // namespace parlowick::shell
