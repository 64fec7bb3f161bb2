/*
 * Runs one real shell for the whole test program and lets tests on other threads watch and drive
 * it. A global test environment starts it: the event loop gets its own thread, and the start
 * succeeds once the main page has loaded. Callbacks add what they see to records under one mutex,
 * and the waits sleep on a condition variable until a record satisfies them or time runs out.
 * Scripts go into a page and return as JSON through a future. Stopping ends the loop before the
 * data folder is removed.
 */
#include "shell/gtk_e2e_fixture.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace parlowick::shell::e2e {

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

// Index 0 gives 7, index 1 gives 38, and index 9 gives 286 & 255 = 30. The sequence repeats only
// after 256 bytes, so a smaller shift or a swap of neighbours shows.
std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 31 + 7) & 0xff); }

// A call's argument by key (null when absent), or all its arguments for a null key.
const json& arg_of(const Call& call, const char* key) {
  // Static because a reference to it is returned, which must outlive this call.
  static const json kNull;
  const json* args = call.args();
  if (args == nullptr) return kNull;
  if (key == nullptr) return *args;
  auto it = args->find(key);
  return it == args->end() ? kNull : *it;
}

bool command(const CallPtr& call) {
  if (call->name() == "echo") {
    call->resolve_json(json{{"args", arg_of(*call, nullptr)}, {"window", call->window_label()}}.dump());
    return true;
  }
  if (call->name() == "bytes") {
    // Answered from another thread, as pooled commands are.
    const auto size = arg_of(*call, "size").get<std::size_t>();
    // The captures are copies because this function returns while the detached thread may still be
    // running.
    std::thread([call, size] {
      Call::Bytes bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern(i);
      call->resolve_bytes(std::move(bytes));
    }).detach();
    return true;
  }
  if (call->name() == "drop") return true;  // taken, then let go without an answer
  if (call->name() == "fail") {
    call->reject_text("The window you were typing in has closed. Nothing was typed.");
    return true;
  }
  // Both events share a name but go to different labels, so a page can tell from the payload
  // whether it received one meant for another window.
  if (call->name() == "emit") {
    (void)call->app().emit_to(call->window_label(), "test-event", arg_of(*call, "payload").dump());
    (void)call->app().emit_to("update", "test-event", "\"not for main\"");
    call->resolve_json("null");
    return true;
  }
  return false;
}

// Set only after a successful start and cleared before the stop, so it is null whenever no loaded
// shell is available. The environment owns the object.
RealShell* g_shell = nullptr;

GtkShellOptions options_for(const std::filesystem::path& data) {
  GtkShellOptions options;
  options.page = &e2e_page();
  options.web_data_dir = data;
  // Without the extension the folder names one that does not exist.
  options.web_extensions_dir =
      RealShell::with_extension() ? std::filesystem::path(PARLOWICK_WEB_EXTENSIONS) : data / "no-web-extensions";
  return options;
}

// Starts the shell before the first test and ends it after the last one.
class RealShellEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    shell_ = std::make_unique<RealShell>();
    // A failed assertion leaves SetUp here with shell_ still set, so TearDown stops the loop even
    // then.
    ASSERT_TRUE(shell_->start()) << "the main window never loaded its page";
    g_shell = shell_.get();
  }
  void TearDown() override {
    g_shell = nullptr;
    if (!shell_) return;
    auto [code, run_events] = shell_->stop();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run_events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::Exit}));
    for (const auto& [label, event] : shell_->window_events()) {
      EXPECT_FALSE(label == "main" && event == WindowEvent::Destroyed) << "main closed before the end";
    }
    shell_.reset();
  }

 private:
  std::unique_ptr<RealShell> shell_;
};

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RealShellEnvironment);

}  // namespace

LoopThread::LoopThread(GtkShell& shell, Hooks hooks)
    : shell_(shell), thread_([this, hooks = std::move(hooks)]() mutable { code_ = shell_.run(std::move(hooks)); }) {}

// The exit request must precede the join, which would otherwise wait on a running loop. A second
// call finds nothing to join and returns the stored code.
int LoopThread::end() {
  if (thread_.joinable()) {
    shell_.exit(0);
    thread_.join();
  }
  return code_;
}

RealShell* RealShell::get() { return g_shell; }

RealShell::RealShell()
    : data_(std::filesystem::temp_directory_path() / ("parlowick-shell-e2e-" + std::to_string(::getpid()))),
      shell_([this] {
        std::filesystem::create_directories(data_);
        auto options = options_for(data_);
        options.page_loaded = [this](const std::string& label) {
          std::lock_guard lock(mutex_);
          ++loads_[label];
          changed_.notify_all();
        };
        // Nothing is notified here or in bytes_handed, since no wait looks at these two records;
        // they are read as snapshots.
        options.kept_bytes_fetched = [this](const std::string& label, const std::string& token) {
          std::lock_guard lock(mutex_);
          fetched_[label].push_back(token);
        };
        options.bytes_handed = [this](const std::string& label, std::size_t size) {
          std::lock_guard lock(mutex_);
          handed_[label].push_back(size);
        };
        options.navigation_refused = [this](const std::string& label, const std::string& address) {
          std::lock_guard lock(mutex_);
          refused_[label].push_back(address);
          changed_.notify_all();
        };
        return options;
      }()) {}

Hooks RealShell::hooks() {
  Hooks hooks;
  hooks.command = command;
  hooks.window_event = [this](Window& window, WindowEvent event) {
    std::lock_guard lock(mutex_);
    window_events_.emplace_back(window.label(), event);
    changed_.notify_all();
  };
  hooks.run_event = [this](App&, RunEvent event) {
    std::lock_guard lock(mutex_);
    run_events_.push_back(event);
  };
  return hooks;
}

bool RealShell::start() {
  loop_.emplace(shell_, hooks());
  return wait_loaded("main", 1);
}

std::pair<int, std::vector<RunEvent>> RealShell::stop() {
  // The code is -1 if the loop was never started.
  const int code = loop_ ? loop_->end() : -1;
  std::error_code ec;
  std::filesystem::remove_all(data_, ec);
  std::lock_guard lock(mutex_);
  return {code, run_events_};
}

// The predicate runs with the mutex held, so it must read the records directly and not through the
// locking getters. It is tested before sleeping, so something already recorded returns at once.
template <class Pred>
bool RealShell::wait(Pred pred) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, pred);
}

bool RealShell::wait_loaded(const std::string& label, int count) {
  return wait([&] { return loads_[label] >= count; });
}

int RealShell::loads(const std::string& label) {
  std::lock_guard lock(mutex_);
  return loads_[label];
}

// Matches anything recorded since the shell started, so an earlier event of the same kind also
// satisfies it.
bool RealShell::wait_window_event(const std::string& label, WindowEvent event) {
  return wait([&] {
    return std::find(window_events_.begin(), window_events_.end(), std::make_pair(label, event)) !=
           window_events_.end();
  });
}

std::vector<std::pair<std::string, WindowEvent>> RealShell::window_events() {
  std::lock_guard lock(mutex_);
  return window_events_;
}

std::vector<std::string> RealShell::kept_bytes_fetched(const std::string& label) {
  std::lock_guard lock(mutex_);
  return fetched_[label];
}

std::vector<std::size_t> RealShell::bytes_handed(const std::string& label) {
  std::lock_guard lock(mutex_);
  return handed_[label];
}

// Only the variable's presence counts: setting it to 0 also turns the extension off.
bool RealShell::with_extension() { return !std::getenv("PARLOWICK_E2E_NO_EXTENSION"); }

std::optional<std::string> RealShell::wait_navigation_refused(const std::string& label) {
  // The wait releases the mutex before it is taken again below; the entry is still there because
  // the list only grows.
  if (!wait([&] { return !refused_[label].empty(); })) return std::nullopt;
  std::lock_guard lock(mutex_);
  return refused_[label].front();
}

// A timeout or script error records a test failure and yields JSON null, so the calling test
// carries on. A script that itself returns null gives the same value without a failure.
json RealShell::script(const std::string& label, const std::string& body) {
  auto future = shell_.run_script(label, body);
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "script timed out: " << body;
    return nullptr;
  }
  auto result = future.get();
  if (!result) {
    ADD_FAILURE() << "script failed: " << result.error() << "\n" << body;
    return nullptr;
  }
  return json::parse(*result);
}

}  // namespace parlowick::shell::e2e
