// What the program leaves behind when it ends after typing characters that no key of the keyboard
// gives: the spare keycodes it mapped for them are empty again, no key stays down, Caps Lock is as
// the person left it, and the resident speech engine is gone, also one that ignores the end of its
// input. Each case runs the program as main assembles it (x11_typing_exit_program), typing into a
// second X client; this test, a third client, reads the server's keyboard map.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "typing/x11_fixture.hpp"
#include "util/text.hpp"

// Xlib last: its macros (None, Status, Bool) meet nothing of GoogleTest's then.
#include <X11/Xlib.h>

namespace parlowick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Child;
using testing::wait_until;

using TypingExit = testing::X11DesktopTest;

// `count` distinct CJK ideographs, none of them on the keyboard map.
std::string ideographs(std::size_t count) {
  std::u16string units;
  for (std::size_t i = 0; i < count; ++i) units.push_back(static_cast<char16_t>(0x4E00 + i));
  return text::utf16_to_utf8(units);
}

// Keycodes of the server's map that stand for nothing: the ones typing may borrow.
int free_keycodes() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return -1;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  int free = 0;
  for (int code = 0; map != nullptr && code <= max_code - min_code; ++code) {
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && map[code * per_code + i] == NoSymbol;
    free += empty ? 1 : 0;
  }
  if (map != nullptr) XFree(map);
  XCloseDisplay(d);
  return free;
}

bool any_key_down() {
  Display* d = XOpenDisplay(nullptr);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  for (char k : keys) {
    if (k != 0) return true;
  }
  return false;
}

// Gone, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

std::optional<int> wait_exit(Child& child, std::chrono::milliseconds limit) {
  int status = 0;
  if (!wait_until([&] { return ::waitpid(child.pid(), &status, WNOHANG) == child.pid(); }, limit)) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A resident speech engine that answers its requests and then stays, whatever its input does and
// whatever polite signal it gets.
fs::path stubborn_engine() {
  const fs::path folder = fs::temp_directory_path() / ("parlowick-stubborn-engine-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "voice.onnx") << "model\n";
  std::ofstream(folder / "piper") << R"(#!/bin/sh
trap '' HUP INT TERM
while IFS= read -r line; do
  out=${line#*\"output_file\": \"}
  out=${out%%\"*}
  printf 'RIFF' > "$out"
  echo "$out"
done
while :; do sleep 1; done
)";
  ::chmod((folder / "piper").c_str(), 0755);
  return folder;
}

struct ProgramRun {
  ProgramRun() = default;
  ProgramRun(ProgramRun&& other) noexcept : program(std::move(other.program)), engine(std::exchange(other.engine, 0)) {}
  ProgramRun& operator=(ProgramRun&& other) noexcept {
    if (this != &other) {
      end_engine();
      program = std::move(other.program);
      engine = std::exchange(other.engine, 0);
    }
    return *this;
  }
  ~ProgramRun() { end_engine(); }
  // Its group, should it have outlived the program.
  void end_engine() {
    if (engine > 0 && !process_gone(engine)) ::kill(-engine, SIGKILL);
  }
  std::unique_ptr<Child> program;
  pid_t engine = 0;
};

class Ending : public TypingExit {
 protected:
  void SetUp() override {
    TypingExit::SetUp();
    if (IsSkipped()) return;
    engine_folder_ = stubborn_engine();
    receiver_ = start_receiver("Notes");
    free_before_ = free_keycodes();
    ASSERT_GT(free_before_, 0);
  }
  void TearDown() override {
    std::error_code ec;
    if (!engine_folder_.empty()) fs::remove_all(engine_folder_, ec);
  }

  // Starts the program; waits for its engine.
  ProgramRun start(const std::string& mode, const std::string& text) {
    ProgramRun run;
    run.program = std::make_unique<Child>(std::vector<std::string>{
        TYPING_EXIT_PROGRAM, mode, std::to_string(receiver_window_), engine_folder_.string(), text});
    EXPECT_TRUE(run.program->wait_for_output("engine ", 60s)) << run.program->output();
    const std::string& out = run.program->output();
    if (const auto at = out.find("engine "); at != std::string::npos) run.engine = std::stoi(out.substr(at + 7));
    return run;
  }

  // Waits for the end, then checks what it left behind.
  void expect_left_as_found(ProgramRun& run) {
    const auto code = wait_exit(*run.program, 30s);
    ASSERT_TRUE(code.has_value()) << "the program did not end: " << run.program->output();
    EXPECT_EQ(*code, 0) << run.program->output();
    EXPECT_EQ(free_keycodes(), free_before_) << "spare keycodes left mapped";
    EXPECT_FALSE(any_key_down());
    ASSERT_GT(run.engine, 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(run.engine); }, 3s)) << "the speech engine outlived the program";
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("parlowick-typing-exit-" + std::to_string(run.program->pid())), ec);
  }

  fs::path engine_folder_;
  std::unique_ptr<Child> receiver_;
  int free_before_ = 0;
};

TEST_F(Ending, EveryEndGivesTheKeyboardBackAndEndsTheEngine) {
  const std::string text = ideographs(40);
  struct Case {
    const char* mode;
    int signal;  // 0: the program ends itself
  };
  for (const Case c : {Case{"close", 0}, Case{"exit", 0}, Case{"wait", SIGTERM}, Case{"wait", SIGINT},
                       Case{"wait", SIGHUP}}) {
    SCOPED_TRACE(std::string(c.mode) + (c.signal != 0 ? std::string(" ") + strsignal(c.signal) : ""));
    // A run whose keys another window took (the front moved while it typed) ends as any other and
    // is tried again.
    ProgramRun run;
    for (int attempt = 0; attempt < 5; ++attempt) {
      receiver_->clear_output();
      run = start(c.mode, text);
      ASSERT_TRUE(wait_until([&] { return run.program->output().find("typed") != std::string::npos; }, 60s));
      if (run.program->output().find("not typed: the front went to") == std::string::npos) break;
      std::fprintf(stderr, "%s", run.program->output().c_str());
      if (c.signal != 0) {
        ASSERT_EQ(::kill(run.program->pid(), c.signal), 0);
      }
      expect_left_as_found(run);
    }
    ASSERT_NE(run.program->output().find("\ntyped\n"), std::string::npos) << run.program->output();
    // The typing went to the receiver (every character arriving is the x11 typing tests' matter).
    EXPECT_TRUE(wait_until([&] { return receiver_->output().size() >= 3 * 19; }, 10s)) << receiver_->output();
    EXPECT_EQ(text.substr(0, receiver_->output().size()), receiver_->output());
    if (c.signal != 0) {
      ASSERT_EQ(::kill(run.program->pid(), c.signal), 0);
    }
    expect_left_as_found(run);
  }
}

// Typing turns Caps Lock off while it types; ended half-way, it still sets it back.
TEST_F(Ending, ATerminationDuringTypingStopsItAndLeavesCapsLockOn) {
  const std::string text = ideographs(400);
  testing::tap_caps_lock();
  // Off again for the tests that follow on this display, however this one ends.
  struct CapsLockOff {
    ~CapsLockOff() {
      if (testing::caps_lock_on()) testing::tap_caps_lock();
    }
  } caps_lock_off;
  ASSERT_TRUE(testing::caps_lock_on());
  receiver_->clear_output();
  ProgramRun run = start("during", text);
  ASSERT_TRUE(run.program->wait_for_output("typing\n", 10s)) << run.program->output();
  // Some characters in: the typing is under way, with spare keycodes mapped.
  ASSERT_TRUE(wait_until([&] { return receiver_->output().size() >= 3 * 30; }, 30s)) << receiver_->output();
  ASSERT_EQ(::kill(run.program->pid(), SIGTERM), 0);
  expect_left_as_found(run);
  EXPECT_EQ(run.program->output().find("typed\n"), std::string::npos) << "the typing was not stopped";
  EXPECT_TRUE(testing::caps_lock_on());
  // What arrived is the text's beginning, character for character.
  const std::string got = receiver_->output();
  EXPECT_LT(got.size(), text.size());
  EXPECT_EQ(text.substr(0, got.size()), got);
}

}  // namespace
}  // namespace parlowick
