#pragma once
// Shared pieces of the dictation and speech tests: a small application handle that records the
// events it is given, private temporary folders, the stand-in programs, and calls on fake time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.hpp"
#include "shell/shell.hpp"
#include "support/wait.hpp"

namespace parlowick::testing {

namespace fs = std::filesystem;

struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// The application handle as the commands use it: folders, and events to every window.
class RecordingApp final : public shell::App {
 public:
  Result<fs::path> resource;
  Result<fs::path> app_data = fail("no application data folder");

  RecordingApp() : resource(fail("no resource folder")) {}

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override {
    return fail("no windows here");
  }
  Status emit_all(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return ok();
  }
  Status emit_to(std::string_view, std::string_view, std::string) override { return ok(); }
  Result<fs::path> app_data_dir() override { return app_data; }
  Result<fs::path> resource_dir() override { return resource; }
  bool exit(int) override { return true; }
  void post(std::function<void()> fn) override { fn(); }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// A fresh folder under the system's temporary folder, removed again at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() /
            ("parlowick-" + tag + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
             "-" + std::to_string(n++));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Polls until `done` holds or the generous limit passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until(done, limit, std::chrono::milliseconds(5));
}

// Runs `call` on its own thread while its waits run on `clock`. With a limit, the call makes one long
// wait: once it waits (and `meanwhile` holds, when given), the clock is moved just short of the
// limit (the call must still be waiting), then onto it. A call that has not returned after a
// generous real time is let go by moving the clock far ahead, so that a failing test ends.
template <class F>
auto on_fake_time(platform::fake::FakeClock& clock, F call,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt,
                  const std::function<bool()>& meanwhile = {}) {
  using namespace std::chrono_literals;
  const auto seen = clock.waits_begun();
  auto done = std::async(std::launch::async, std::move(call));
  if (limit) {
    EXPECT_TRUE(clock.await_wait(seen));
    if (meanwhile) {
      EXPECT_TRUE(eventually(meanwhile));
    }
    clock.advance(*limit - 1ms);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "over before its limit";
    clock.advance(1ms);
  }
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting on fake time";
    clock.advance(std::chrono::hours(24));
  }
  return done.get();
}

// Model settings for tests that need some audio but no particular voice. The Windows stand-in
// speaks with the machine's SAPI voices, which Wine 8 cannot do, so there it plays its tone.
#ifdef _WIN32
inline constexpr std::string_view kAnyAudio = "tone=1\n";
#else
inline constexpr std::string_view kAnyAudio = "";
#endif

fs::path piper_standin();
fs::path dictation_standin();

// Ends a process from outside, as a user or the system would, and waits until it has ended
// (it may still await its parent's reaping).
void kill_process(std::uint64_t pid);
// The process exists in any state, an unreaped (zombie) child included.
bool process_alive(std::uint64_t pid);

}  // namespace parlowick::testing
