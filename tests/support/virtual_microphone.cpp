#include "support/virtual_microphone.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait.hpp"

namespace parlowick::testing {

using namespace std::chrono_literals;

namespace {

// argv[0] as a path: as given when it holds a slash, else the first match in PATH.
std::string resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

// Starts `argv` (argv[0] searched in PATH) with standard input from /dev/null and its output to
// `out_fd` (or /dev/null when negative). -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const Environment& env, int out_fd) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv;
  args[0] = resolve(args[0]);
  return start_child(args, env, -1, out_fd, out_fd);
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const Environment& env, std::chrono::milliseconds limit) {
  RunResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = spawn(argv, env, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  bool open = true;
  int status = 0;
  while (!exited || open) {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
          result.output.append(buf, static_cast<std::size_t>(n));
        } else {
          open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(10ms);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!exited) {
        result.timed_out = true;
        kill_group(pid);
        ::waitpid(pid, &status, 0);
        exited = true;
      }
      break;
    }
  }
  ::close(fds[0]);
  if (!result.timed_out) result.exit_code = exit_code_of(status);
  return result;
}

// ---------------------------------------------------------------------------------------------

Playback::Playback(const std::vector<std::string>& argv, const Environment& env) : pid_(spawn(argv, env, -1)) {}

Playback::~Playback() { stop(); }

bool Playback::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  exit_code_ = exit_code_of(status);
  finished_ = true;
  pid_ = -1;
  return true;
}

bool Playback::running() { return !reap(false); }

bool Playback::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 && !finished_) return false;
  if (!wait_until([&] { return reap(false); }, limit, 10ms)) {
    stop();
    return false;
  }
  return exit_code_ == 0;
}

void Playback::stop() {
  if (pid_ <= 0) return;
  kill_group(pid_);
  reap(true);
  exit_code_ = -1;
}

// ---------------------------------------------------------------------------------------------

SoundServer& SoundServer::instance() {
  static SoundServer server;
  return server;
}

SoundServer::SoundServer() : SoundServer(Options{}) {}

SoundServer::SoundServer(Options options) {
  static std::atomic<int> count{0};
  root_ = fs::temp_directory_path() /
          ("parlowick-sound-server-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
  std::error_code ec;
  fs::remove_all(root_, ec);
  fs::create_directories(root_ / "run", ec);
  fs::permissions(root_ / "run", fs::perms::owner_all, ec);
  const fs::path script = root_ / "server.pa";
  {
    std::ofstream out(script);
    out << "load-module module-native-protocol-unix auth-anonymous=1\n";
    // WebKit offers no monitor source as a microphone: the speakers' sound reaches a recording
    // client through a source of its own.
    if (options.microphone) {
      out << "load-module module-null-sink sink_name=" << kSink << "\n"
          << "load-module module-remap-source master=" << kSink << ".monitor source_name=" << kSource << "\n"
          << "set-default-sink " << kSink << "\n"
          << "set-default-source " << kSource << "\n";
    }
  }

  // Its cookie and state go to the test's folder, never the user's home.
  // It stays off the session bus: a second server there (another test's) would find the bus name
  // taken and quit.
  const Environment env = {{"HOME", root_.string()},
                           {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}};
  std::vector<std::string> args = {
      "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
      "--use-pid-file=no",   "-F", script.string()};
  const std::string log = (root_ / "server.log").string();
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    error_ = "cannot open the sound server's log";
    return;
  }
  // The server never holds the caller's output pipes (CTest waits for those).
  std::vector<std::string> env_text = environment_with(env);
  std::erase_if(env_text, [](const std::string& e) { return e.starts_with("PULSE_SERVER="); });
  std::vector<char*> arg_ptrs = exec_pointers(args);
  std::vector<char*> env_ptrs = exec_pointers(env_text);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(log_fd);
  if (null_fd >= 0) ::close(null_fd);
  if (pid_ < 0) {
    error_ = "cannot start pulseaudio";
    return;
  }
  const bool answers = wait_until(
      [&] {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        if (options.microphone) return pactl("get-default-source") == std::string(kSource) + "\n";
        return pactl("info").find("Server Name") != std::string::npos;
      },
      10s);
  if (pid_ < 0 || !answers) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    error_ = "the sound server did not come up: " + text.str();
    stop();
    return;
  }
  if (options.microphone) {
    // Without a listener the null sink sleeps in blocks of two seconds, and a latency asked for
    // later takes effect only once the block under way has passed.
    keeper_ = std::make_unique<Playback>(std::vector<std::string>{"parec", "--latency-msec=20", "--rate=8000",
                                                                  "--channels=1", std::string("--device=") + kSource},
                                         this->env());
    settled_ = std::chrono::steady_clock::now() + 2100ms;
  }
  ok_ = true;
}

SoundServer::~SoundServer() {
  stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void SoundServer::stop() {
  keeper_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A stopped server does not see SIGTERM until it runs again.
  ::kill(pid_, SIGCONT);
  const bool ended = wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3s);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

Environment SoundServer::env() const {
  const fs::path run = root_ / "run";
  return {{"XDG_RUNTIME_DIR", run.string()}, {"PULSE_SERVER", "unix:" + (run / "pulse" / "native").string()}};
}

std::string SoundServer::pactl(const std::string& args) const {
  std::vector<std::string> argv = {"pactl"};
  std::stringstream words(args);
  std::string word;
  while (words >> word) argv.push_back(word);
  const RunResult run = run_program(argv, env(), 5s);
  if (!run.ok()) return "";
  return run.output;
}

bool SoundServer::play(const fs::path& wav, std::chrono::milliseconds limit) const {
  return start_playing(wav)->wait(limit);
}

std::unique_ptr<Playback> SoundServer::start_playing(const fs::path& wav) const {
  std::this_thread::sleep_until(settled_);
  // A small latency keeps the null sink's blocks short, so the sound reaches a recording client as
  // it plays rather than in bursts of up to two seconds.
  return std::make_unique<Playback>(
      std::vector<std::string>{"paplay", "--latency-msec=20", std::string("--device=") + kSink, wav.string()}, env());
}

// ---------------------------------------------------------------------------------------------

namespace {

bool fail_with(std::string* error, const std::string& what, const RunResult& run) {
  if (error != nullptr) {
    *error = what +
             (!run.started    ? " could not start"
              : run.timed_out ? " took too long"
                              : " failed") +
             ": " + run.output;
  }
  return false;
}

std::string seconds_text(std::chrono::milliseconds length) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(length.count()) / 1000.0);
  return text;
}

}  // namespace

bool synthesise_phrase(const std::string& text, const fs::path& wav, std::string* error,
                       std::chrono::milliseconds pad) {
  const fs::path spoken = wav.string() + ".spoken.wav";
  const RunResult speak = run_program({"espeak-ng", "-v", "en-us", "-w", spoken.string(), text}, {}, 10s);
  if (!speak.ok()) return fail_with(error, "espeak-ng", speak);
  const RunResult shape = run_program({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(),
                                       "pad", seconds_text(pad), seconds_text(pad)},
                                      {}, 10s);
  std::error_code ignored;
  fs::remove(spoken, ignored);
  if (!shape.ok()) return fail_with(error, "sox", shape);
  return true;
}

bool write_silence(const fs::path& wav, std::chrono::milliseconds length, std::string* error) {
  const RunResult run = run_program(
      {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0", seconds_text(length)}, {}, 10s);
  if (!run.ok()) return fail_with(error, "sox", run);
  return true;
}

namespace {

std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

}  // namespace

std::optional<std::vector<std::int16_t>> read_wav_samples(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string data = whole.str();
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return std::nullopt;
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= data.size();) {
    const std::string id = data.substr(at, 4);
    const std::size_t size = le32(data.data() + at + 4);
    const std::size_t body = at + 8;
    if (body + size > data.size() && id != "data") return std::nullopt;
    if (id == "fmt " && size >= 16) {
      const char* f = data.data() + body;
      format_ok = le16(f) == 1 && le16(f + 2) == 1 && le32(f + 4) == 16000 && le16(f + 14) == 16;
    } else if (id == "data") {
      if (!format_ok) return std::nullopt;
      const std::size_t n = std::min(size, data.size() - body) / 2;
      std::vector<std::int16_t> samples(n);
      for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::int16_t>(le16(data.data() + body + 2 * i));
      return samples;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace parlowick::testing
