#include "shell/headless.hpp"

namespace parlowick::shell {

class HeadlessShell::HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell& shell, std::string label, std::optional<NativeHandle> handle)
      : shell_(shell), label_(std::move(label)), handle_(handle) {}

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
    std::lock_guard lock(shell_.mutex_);
    always_on_top_ = on;
    return ok();
  }
  Result<double> scale_factor() const override { return shell_.options_.scale_factor; }
  Result<PhysicalPosition> outer_position() const override { return PhysicalPosition{100, 100}; }
  Result<PhysicalSize> outer_size() const override { return PhysicalSize{652, 92}; }
  Result<std::optional<Rect>> current_monitor() const override { return shell_.options_.monitor; }
  Result<std::optional<Rect>> monitor_work_area() const override { return shell_.options_.work_area; }

  bool always_on_top_ = false;

 private:
  HeadlessShell& shell_;
  std::string label_;
  std::optional<NativeHandle> handle_;
};

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(std::move(options)) {}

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
    windows_.emplace(label, std::make_shared<HeadlessWindow>(*this, label, handle));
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
      [promise](std::string json) { promise->set_value(Answer{Answer::Kind::Json, std::move(json), {}}); },
      [promise](Call::Bytes bytes) { promise->set_value(Answer{Answer::Kind::Bytes, {}, std::move(bytes)}); },
      [promise](std::string json) { promise->set_value(Answer{Answer::Kind::Rejected, std::move(json), {}}); },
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
  std::shared_ptr<HeadlessWindow> w;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    w = it->second;
    windows_.erase(it);
    last = windows_.empty();
  }
  if (hooks_.window_event) hooks_.window_event(*w, WindowEvent::Destroyed);
  if (last) {
    // With no window left the shell asks to exit; the program never refuses.
    if (hooks_.run_event) hooks_.run_event(*this, RunEvent::ExitRequested);
    exit(0);
  }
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
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second->always_on_top_;
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (windows_.count(options.label) != 0) {
    return fail("a window with label `" + options.label + "` already exists");
  }
  auto w = std::make_shared<HeadlessWindow>(*this, options.label, std::nullopt);
  w->always_on_top_ = options.always_on_top;
  windows_.emplace(options.label, w);
  created_[options.label] = options;
  return std::shared_ptr<Window>(w);
}

std::optional<WindowOptions> HeadlessShell::created_options(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = created_.find(label);
  if (it == created_.end()) return std::nullopt;
  return it->second;
}

Status HeadlessShell::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({"*", std::string(event), std::move(payload_json)});
  return ok();
}

Status HeadlessShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
  return ok();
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

}  // namespace parlowick::shell
