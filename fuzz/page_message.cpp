// The page's messages to the shell, through the bridge with in-memory windows: every message is
// answered exactly once, and a command's arguments reach it as the JSON object the page sent.
// "SECRET" in the input stands for the window's secret, which no input could guess.
#include <nlohmann/json.hpp>
#include <set>

#include "commands/args.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge.hpp"

using namespace parlowick;

namespace {

class FakeWindow : public shell::PageWindow {
 public:
  const std::string& label() const override { return label_; }
  std::optional<shell::NativeHandle> native_handle() const override { return std::nullopt; }
  Status request_close() override { return ok(); }
  Status set_always_on_top(bool) override { return ok(); }
  Result<double> scale_factor() const override { return 1.0; }
  Result<shell::PhysicalPosition> outer_position() const override { return shell::PhysicalPosition{}; }
  Result<shell::PhysicalSize> outer_size() const override { return shell::PhysicalSize{}; }
  Result<std::optional<shell::Rect>> current_monitor() const override { return std::optional<shell::Rect>{}; }
  Result<std::optional<shell::Rect>> monitor_work_area() const override { return std::optional<shell::Rect>{}; }
  std::string page_address() const override { return "parlowick://localhost/index.html"; }
  void run_page_script(const std::string&) override {}
  bool is_open() const override { return true; }
  void unmaximize() override {}
  void set_decorations(bool) override {}
  void set_shadow(bool) override {}
  void set_resizable(bool) override {}
  void set_visible_on_all_workspaces(bool) override {}
  void set_focusable(bool) override {}
  void set_size(double, double) override {}
  void start_dragging() override {}

 private:
  std::string label_ = "main";
};

class FakeApp : public shell::App {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override { return fail("no"); }
  Status emit_all(std::string_view, std::string) override { return ok(); }
  Status emit_to(std::string_view, std::string_view, std::string) override { return ok(); }
  Result<std::filesystem::path> app_data_dir() override { return fail("no"); }
  Result<std::filesystem::path> resource_dir() override { return fail("no"); }
  bool exit(int) override { return false; }
  void post(std::function<void()> fn) override { fn(); }
};

class FakeShortcuts : public shell::GlobalShortcuts {
 public:
  Status add(const std::string&, const std::string& text) override {
    if (keys_.size() < 64) keys_.insert(text);
    return ok();
  }
  Status remove(const std::string& text) override {
    keys_.erase(text);
    return ok();
  }
  void remove_all() override { keys_.clear(); }
  void remove_window(const std::string&) override { keys_.clear(); }
  Result<bool> contains(const std::string& text) const override { return keys_.count(text) > 0; }

 private:
  std::set<std::string> keys_;
};

class FakePrimitives : public shell::ShellPrimitives {
 public:
  void read_clipboard(std::function<void(std::optional<std::string>)> answer) override { answer(clipboard_); }
  void write_clipboard(const std::string& text) override { clipboard_ = text; }
  shell::GlobalShortcuts* global_shortcuts() override { return &shortcuts_; }

 private:
  std::optional<std::string> clipboard_;
  FakeShortcuts shortcuts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeApp app;
  FakeWindow window;
  FakePrimitives primitives;
  shell::Hooks hooks;
  std::optional<nlohmann::json> received_args;
  hooks.command = [&](const shell::CallPtr& call) {
    FUZZ_CHECK(call->args() != nullptr && call->args()->is_object());
    received_args = *call->args();
    commands::Args args(*call);
    const auto text = args.text("text");
    const auto on = args.boolean("on");
    if (!args.ok()) {
      call->reject_text(args.failure());
    } else {
      call->resolve_json(json::quote(*text + (*on ? "+" : "-")));
    }
    return true;
  };
  shell::Bridge bridge(app, hooks, primitives, false);
  const std::string secret = bridge.add_window(window);

  std::string message(fuzz::as_text(data, size));
  for (auto at = message.find("SECRET"); at != std::string::npos; at = message.find("SECRET", at + secret.size())) {
    message.replace(at, 6, secret);
  }

  int answers = 0;
  auto reply = std::make_shared<shell::PageReply>(shell::envelope_responder([&](std::string envelope) {
    FUZZ_CHECK(!envelope.empty());
    ++answers;
  }));
  bridge.receive("main", message, reply);
  reply.reset();  // dropped unanswered, it still answers once
  FUZZ_CHECK(answers == 1);

  if (received_args) {
    const auto sent = nlohmann::json::parse(message, nullptr, false);
    FUZZ_CHECK(sent.is_object());
    // A message without arguments calls with an empty object.
    FUZZ_CHECK(*received_args == (sent.contains("a") ? sent["a"] : nlohmann::json::object()));
  }
  return 0;
}
