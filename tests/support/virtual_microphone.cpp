#include "support/virtual_microphone.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::optional<std::chrono::milliseconds> wav_length(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  const auto u32 = [](const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  };
  std::uint32_t byte_rate = 0;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8)) return std::nullopt;
    const std::uint32_t size = u32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
      byte_rate = u32(fmt + 8);
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (byte_rate == 0) return std::nullopt;
      return std::chrono::milliseconds(static_cast<std::int64_t>(size) * 1000 / byte_rate);
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return std::nullopt;
}

}  // namespace parlowick::testing
