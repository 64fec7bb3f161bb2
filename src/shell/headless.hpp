#pragma once
// A shell without a screen: the program's hooks run exactly as under the real shell, calls are
// fed in and answers and events recorded. Its windows speak the same page bridge as the real ones
// (messages in, page scripts out), with window operations, the clipboard and global shortcuts
// kept in memory. Tests drive it; the program falls back to it when it is built without the window.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/window_registry.hpp"

namespace parlowick::shell {

struct Answer {
  enum class Kind { Json, Bytes, Rejected };
  Kind kind = Kind::Json;
  std::string json;  // the JSON answer, or the rejection value as JSON
  Call::Bytes bytes;
};

struct EmittedEvent {
  std::string target;  // a window label, or "*" for every window
  std::string event;
  std::string payload;
};

struct HeadlessOptions {
  std::filesystem::path app_data_dir;
  std::filesystem::path resource_dir;
  // Windows declared by the configuration and created before setup.
  std::vector<std::string> windows = {"main"};
  std::optional<NativeHandle> main_handle;
  double scale_factor = 1.0;
  std::optional<Rect> monitor = Rect{{0, 0}, {1920, 1080}};
  std::optional<Rect> work_area = Rect{{0, 0}, {1920, 1040}};
  // Whether the system offers global shortcuts.
  bool global_shortcuts = true;
};

class HeadlessShell final : public App, public Backend, private ShellPrimitives {
 public:
  explicit HeadlessShell(HeadlessOptions options);
  ~HeadlessShell() override;

  // Runs the event loop on this thread until exit; returns the exit code.
  int run(Hooks hooks) override;
  // Runs the event loop on a thread of its own (tests), and waits until setup has run.
  void start(Hooks hooks);
  // Waits for the loop thread started by `start` and returns the exit code.
  int join();

  // Feeds a call in from a window, as the program's command channel hands it over; the future
  // settles with the answer.
  std::future<Answer> invoke(std::string name, std::optional<nlohmann::json> args, std::string label = "main");
  // Runs `fn` on the loop thread and waits for it.
  void run_on_loop(std::function<void()> fn);
  // The window is destroyed (its own close control, or the user).
  void destroy_window(const std::string& label);

  std::vector<EmittedEvent> events() const;
  std::vector<std::string> close_requests() const;
  bool always_on_top(const std::string& label) const;

  // The page side, as the window's page script sees it (docs/bridge.md). The loop must be running.
  // A message as the page posts it; `on_answer` gets the envelope the page receives ("j…", "b…"
  // or "e…") on the answering thread.
  void post_message(const std::string& label, std::string message, std::function<void(std::string)> on_answer);
  std::future<std::string> post_message(const std::string& label, std::string message);
  // The secret the window's page carries in its messages.
  std::string page_secret(const std::string& label);
  // A new document commits in the window, from `address`.
  void load_document(const std::string& label, std::string address);
  // The scripts the shell ran in the window's pages, in order.
  std::vector<std::string> page_scripts(const std::string& label) const;
  // The operations done to the window, in order: "unmaximize", "set_decorations false",
  // "set_size 400x60"...
  std::vector<std::string> window_operations(const std::string& label) const;
  // None until something is written.
  std::optional<std::string> clipboard_text() const;
  // The shortcuts registered now, as the page wrote them.
  std::vector<std::string> registered_shortcuts();
  // A registered shortcut goes down or up, as the system would report it; false when none matches.
  bool press_shortcut(const std::string& text, bool pressed);

  // App
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  Status emit_all(std::string_view event, std::string payload_json) override;
  Status emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  bool exit(int code) override;
  void post(std::function<void()> fn) override;

  std::optional<WindowOptions> created_options(const std::string& label) const;

 private:
  class HeadlessWindow;
  class MemoryShortcuts;
  void loop();
  void open_on_loop(const std::shared_ptr<HeadlessWindow>& window);
  void destroy_on_loop(const std::string& label);
  std::shared_ptr<HeadlessWindow> find(std::string_view label) const;
  void record_operation(const std::string& label, std::string operation);

  // ShellPrimitives
  void read_clipboard(std::function<void(std::optional<std::string> text)> answer) override;
  void write_clipboard(const std::string& text) override;
  GlobalShortcuts* global_shortcuts() override;

  HeadlessOptions options_;
  Hooks hooks_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, WindowOptions> created_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> close_requests_;
  std::map<std::string, std::vector<std::string>> page_scripts_;
  std::map<std::string, std::vector<std::string>> window_operations_;
  std::optional<std::string> clipboard_;
  std::optional<int> exit_code_;
  std::thread thread_;
  std::promise<void> ready_;
  // Loop thread only.
  std::unique_ptr<MemoryShortcuts> shortcuts_;
  Bridge bridge_;
  WindowRegistry windows_;
};

}  // namespace parlowick::shell
