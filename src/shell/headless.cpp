#include "shell/headless.hpp"

#include <algorithm>
#include <cmath>

#include "shell/accelerator.hpp"
#include "shell/config.hpp"
#include "shell/window_registry.hpp"

namespace parlowick::shell {

class HeadlessShell::HeadlessWindow final : public PageWindow {
 public:
  HeadlessWindow(HeadlessShell& shell, std::string label, std::optional<NativeHandle> handle, std::string address)
      : address_(std::move(address)), shell_(shell), label_(std::move(label)), handle_(handle) {}

  const std::string& label() const override { return label_; }
  std::optional<NativeHandle> native_handle() const override { return handle_; }
  Status request_close() override {
    {
      std::lock_guard lock(shell_.mutex_);
      shell_.close_requests_.push_back(label_);
    }
    // As with a real window: the close request is an event, then the window goes.
    shell_.post([&shell = shell_, label = label_] {
      if (auto w = shell.window(label); w && shell.hooks_.window_event) {
        shell.hooks_.window_event(*w, WindowEvent::CloseRequested);
      }
      shell.destroy_on_loop(label);
    });
    return ok();
  }
  Status set_always_on_top(bool on) override {
    shell_.record_operation(label_, on ? "set_always_on_top true" : "set_always_on_top false");
    std::lock_guard lock(shell_.mutex_);
    always_on_top_ = on;
    return ok();
  }
  Result<double> scale_factor() const override { return shell_.options_.scale_factor; }
  Result<PhysicalPosition> outer_position() const override { return PhysicalPosition{100, 100}; }
  Result<PhysicalSize> outer_size() const override { return PhysicalSize{652, 92}; }
  Result<std::optional<Rect>> current_monitor() const override { return shell_.options_.monitor; }
  Result<std::optional<Rect>> monitor_work_area() const override { return shell_.options_.work_area; }

  // PageWindow, on the loop thread.
  std::string page_address() const override { return address_; }
  void run_page_script(const std::string& script) override {
    std::lock_guard lock(shell_.mutex_);
    shell_.page_scripts_[label_].push_back(script);
  }
  bool is_open() const override { return open_; }
  void unmaximize() override { record("unmaximize"); }
  void set_decorations(bool on) override { record("set_decorations", on); }
  void set_shadow(bool on) override { record("set_shadow", on); }
  void set_resizable(bool on) override { record("set_resizable", on); }
  void set_visible_on_all_workspaces(bool on) override { record("set_visible_on_all_workspaces", on); }
  void set_focusable(bool on) override { record("set_focusable", on); }
  void set_size(double width, double height) override {
    record("set_size " + std::to_string(std::lround(width)) + "x" + std::to_string(std::lround(height)));
  }
  void start_dragging() override { record("start_dragging"); }

  bool always_on_top_ = false;
  bool open_ = true;     // loop thread
  std::string address_;  // loop thread

 private:
  void record(std::string operation) { shell_.record_operation(label_, std::move(operation)); }
  void record(const std::string& operation, bool on) { record(operation + (on ? " true" : " false")); }

  HeadlessShell& shell_;
  std::string label_;
  std::optional<NativeHandle> handle_;
};

// Global shortcuts in memory: registered, refused and fired as on a real desktop, minus the keys.
class HeadlessShell::MemoryShortcuts final : public GlobalShortcuts {
 public:
  struct Entry {
    std::string label;
    std::string text;
    Accelerator accelerator;
  };

  Status add(const std::string& label, const std::string& text) override {
    auto parsed = parse_accelerator(text);
    if (!parsed) return fail(parsed.error());
    if (find(*parsed) != entries_.end()) return fail("The shortcut " + text + " is already registered.");
    entries_.push_back({label, text, *parsed});
    return ok();
  }
  Status remove(const std::string& text) override {
    auto parsed = parse_accelerator(text);
    if (!parsed) return fail(parsed.error());
    if (auto it = find(*parsed); it != entries_.end()) entries_.erase(it);
    return ok();
  }
  void remove_all() override { entries_.clear(); }
  void remove_window(const std::string& label) override {
    std::erase_if(entries_, [&](const Entry& e) { return e.label == label; });
  }
  Result<bool> contains(const std::string& text) const override {
    auto parsed = parse_accelerator(text);
    if (!parsed) return fail(parsed.error());
    return find(*parsed) != entries_.end();
  }

  std::vector<Entry>::const_iterator find(const Accelerator& accelerator) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.accelerator == accelerator; });
  }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

HeadlessShell::HeadlessShell(HeadlessOptions options)
    : options_(std::move(options)),
      shortcuts_(options_.global_shortcuts ? std::make_unique<MemoryShortcuts>() : nullptr),
      bridge_(*this, hooks_, *this, false),
      windows_(*this, hooks_, bridge_) {}

HeadlessShell::~HeadlessShell() {
  if (thread_.joinable()) {
    exit(0);
    thread_.join();
  }
}

int HeadlessShell::run(Hooks hooks) {
  hooks_ = std::move(hooks);
  for (const auto& label : options_.windows) {
    auto handle = label == "main" ? options_.main_handle : std::nullopt;
    auto window = std::make_shared<HeadlessWindow>(*this, label, handle, page_url("index.html", false));
    if (windows_.add(window)) open_on_loop(window);
  }
  if (hooks_.run_event) hooks_.run_event(*this, RunEvent::Ready);
  if (hooks_.setup) hooks_.setup(*this);
  ready_.set_value();
  loop();
  if (hooks_.run_event) hooks_.run_event(*this, RunEvent::Exit);
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void HeadlessShell::start(Hooks hooks) {
  auto ready = ready_.get_future();
  thread_ = std::thread([this, hooks = std::move(hooks)]() mutable { run(std::move(hooks)); });
  ready.wait();
}

int HeadlessShell::join() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void HeadlessShell::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return exit_code_.has_value() || !queue_.empty(); });
      if (queue_.empty()) return;  // exit requested and nothing left to run
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

void HeadlessShell::run_on_loop(std::function<void()> fn) {
  std::promise<void> done;
  auto f = done.get_future();
  post([&] {
    fn();
    done.set_value();
  });
  f.wait();
}

std::future<Answer> HeadlessShell::invoke(std::string name, std::optional<nlohmann::json> args, std::string label) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call::Responder responder{
      [promise](std::string json) {
        promise->set_value(Answer{Answer::Kind::Json, std::move(json), {}});
      },
      [promise](Call::Bytes bytes) {
        promise->set_value(Answer{Answer::Kind::Bytes, {}, std::move(bytes)});
      },
      [promise](std::string json) {
        promise->set_value(Answer{Answer::Kind::Rejected, std::move(json), {}});
      },
  };
  auto call = std::make_shared<Call>(std::move(name), std::move(args), std::move(label), this, std::move(responder));
  post([this, call] {
    if (!hooks_.command || !hooks_.command(call)) call->reject_text(not_found_text(call->name()));
  });
  return future;
}

void HeadlessShell::destroy_window(const std::string& label) {
  run_on_loop([this, label] { destroy_on_loop(label); });
}

void HeadlessShell::destroy_on_loop(const std::string& label) {
  auto w = find(label);
  if (!w) return;
  w->open_ = false;
  windows_.destroyed(*w, false);
}

std::shared_ptr<HeadlessShell::HeadlessWindow> HeadlessShell::find(std::string_view label) const {
  return std::static_pointer_cast<HeadlessWindow>(windows_.find(label));
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessShell::close_requests() const {
  std::lock_guard lock(mutex_);
  return close_requests_;
}

bool HeadlessShell::always_on_top(const std::string& label) const {
  auto w = find(label);
  std::lock_guard lock(mutex_);
  return w && w->always_on_top_;
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) { return windows_.find(label); }

Result<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowOptions& options) {
  auto w = std::make_shared<HeadlessWindow>(*this, options.label, std::nullopt, page_url(options.page, false));
  w->always_on_top_ = options.always_on_top;
  if (auto added = windows_.add(w); !added) return fail(added.error());
  {
    std::lock_guard lock(mutex_);
    created_[options.label] = options;
  }
  // The page joins the bridge on the loop, before anything posted later.
  post([this, w] { open_on_loop(w); });
  return std::shared_ptr<Window>(w);
}

std::optional<WindowOptions> HeadlessShell::created_options(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = created_.find(label);
  if (it == created_.end()) return std::nullopt;
  return it->second;
}

Status HeadlessShell::emit_all(std::string_view event, std::string payload_json) {
  return emit_to("*", event, std::move(payload_json));
}

Status HeadlessShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), payload_json});
  }
  return bridge_.emit(label, event, std::move(payload_json));
}

Result<std::filesystem::path> HeadlessShell::app_data_dir() { return options_.app_data_dir; }

Result<std::filesystem::path> HeadlessShell::resource_dir() { return options_.resource_dir; }

bool HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The page side.

void HeadlessShell::open_on_loop(const std::shared_ptr<HeadlessWindow>& window) {
  if (find(window->label()) != window) return;  // gone before it opened
  bridge_.add_window(*window);
}

void HeadlessShell::post_message(const std::string& label, std::string message,
                                 std::function<void(std::string)> on_answer) {
  post([this, label, message = std::move(message), on_answer = std::move(on_answer)] {
    bridge_.receive(label, message, std::make_shared<PageReply>(envelope_responder(on_answer)));
  });
}

std::future<std::string> HeadlessShell::post_message(const std::string& label, std::string message) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  post_message(label, std::move(message), [promise](std::string envelope) { promise->set_value(std::move(envelope)); });
  return future;
}

std::string HeadlessShell::page_secret(const std::string& label) {
  std::string secret;
  run_on_loop([&] { secret = bridge_.secret(label); });
  return secret;
}

void HeadlessShell::load_document(const std::string& label, std::string address) {
  run_on_loop([&] {
    auto w = find(label);
    if (!w) return;
    w->address_ = std::move(address);
    bridge_.document_committed(label);
  });
}

std::vector<std::string> HeadlessShell::page_scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = page_scripts_.find(label);
  return it == page_scripts_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> HeadlessShell::window_operations(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = window_operations_.find(label);
  return it == window_operations_.end() ? std::vector<std::string>{} : it->second;
}

void HeadlessShell::record_operation(const std::string& label, std::string operation) {
  std::lock_guard lock(mutex_);
  window_operations_[label].push_back(std::move(operation));
}

std::optional<std::string> HeadlessShell::clipboard_text() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<std::string> HeadlessShell::registered_shortcuts() {
  std::vector<std::string> texts;
  run_on_loop([&] {
    if (!shortcuts_) return;
    for (const auto& e : shortcuts_->entries()) texts.push_back(e.text);
  });
  return texts;
}

bool HeadlessShell::press_shortcut(const std::string& text, bool pressed) {
  bool found = false;
  run_on_loop([&] {
    auto parsed = parse_accelerator(text);
    if (!shortcuts_ || !parsed) return;
    auto it = shortcuts_->find(*parsed);
    if (it == shortcuts_->entries().end()) return;
    found = true;
    bridge_.shortcut_notice(it->label, it->text, pressed);
  });
  return found;
}

void HeadlessShell::read_clipboard(std::function<void(std::optional<std::string> text)> answer) {
  // Later, as a real clipboard answers.
  post([this, answer = std::move(answer)] { answer(clipboard_text()); });
}

void HeadlessShell::write_clipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
}

GlobalShortcuts* HeadlessShell::global_shortcuts() { return shortcuts_.get(); }

}  // namespace parlowick::shell
