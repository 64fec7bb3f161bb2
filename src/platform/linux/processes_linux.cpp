#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/processes.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace parlowick::platform {
namespace {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Failure os_failure(int code) { return fail(os_error_text(code)); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Over a non-blocking descriptor and an eventfd that cancel() raises: a full pipe is waited for
// with poll on both, so a write can give up at its time limit or when cancelled.
class FdWriter final : public PipeWriter {
 public:
  FdWriter(Fd fd, Fd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}
  Status write_all_for(std::string_view bytes, std::chrono::milliseconds limit) override {
    const bool bounded = limit != kNoTimeLimit;
    const auto deadline = bounded ? std::chrono::steady_clock::now() + limit : std::chrono::steady_clock::time_point{};
    while (!bytes.empty()) {
      if (cancelled_.load()) return fail(std::string(kWriteCancelled));
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return fail("failed to write whole buffer");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return os_failure(errno);
      int timeout_ms = -1;
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(std::string(kWriteTimedOut));
        timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      // A reader that went away shows as POLLERR: the next write answers the broken pipe.
      pollfd p[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(p, 2, timeout_ms) < 0 && errno != EINTR) return os_failure(errno);
    }
    return ok();
  }
  void cancel() override {
    cancelled_.store(true);
    const std::uint64_t one = 1;
    // Only fails when the counter is full, which leaves it readable all the same.
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  Fd fd_, wake_;
  std::atomic<bool> cancelled_{false};
};

// Over our non-blocking end of a pipe and an eventfd that cancel() raises: a read waits in poll on
// both, so a descendant of the child that still holds the pipe cannot hold the reader.
class FdReader final : public PipeReader {
 public:
  FdReader(Fd fd, Fd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    for (;;) {
      if (cancelled_.load()) return std::size_t{0};
      pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      if (p[1].revents != 0) return std::size_t{0};
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return os_failure(errno);
    }
  }
  void cancel() override {
    cancelled_.store(true);
    const std::uint64_t one = 1;
    // Only fails when the counter is full, which leaves it readable all the same.
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  Fd fd_, wake_;
  std::atomic<bool> cancelled_{false};
};

// The child leads a process group of its own, which kill() ends whole. An ended child is reaped only
// when this object goes: until then its pid, and so its group's id, cannot be given to another
// process, and kill() may still end what is left of its group.
class PosixChild final : public Child {
 public:
  // Our end of a pipe and the eventfd that wakes a read or write of it when cancelled.
  struct PipeEnd {
    Fd pipe, wake;
  };

  PosixChild(pid_t pid, PipeEnd in, PipeEnd out, PipeEnd err)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) pidfd_ = Fd(static_cast<int>(fd));
  }

  ~PosixChild() override {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != 0) return;  // reaped now
    // Still running: reap it whenever it ends, so that it never lingers as a zombie.
    try {
      std::thread([pid = pid_] {
        int s = 0;
        while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
    }
  }

  std::uint64_t id() const override { return static_cast<std::uint64_t>(pid_); }

  std::unique_ptr<PipeWriter> take_stdin() override {
    if (!in_.pipe.valid()) return nullptr;
    return std::make_unique<FdWriter>(std::move(in_.pipe), std::move(in_.wake));
  }
  std::unique_ptr<PipeReader> take_stdout() override { return take(out_); }
  std::unique_ptr<PipeReader> take_stderr() override { return take(err_); }

  Result<std::optional<int>> try_wait() override {
    std::lock_guard lock(mutex_);
    return ended_locked(WNOHANG);
  }

  Result<std::optional<int>> wait_for(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        auto r = ended_locked(WNOHANG);
        if (!r.ok() || r.value()) return r;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::optional<int>{};
      if (pidfd_.valid()) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (rc < 0 && errno != EINTR) return os_failure(errno);
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
      }
    }
  }

  Result<int> wait() override {
    // Not under the lock, so that kill() can end a child that is being waited for.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (ended_) return code_;
      }
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    std::lock_guard lock(mutex_);
    auto r = ended_locked(WNOHANG);
    if (!r.ok()) return Failure{r.error()};
    return r.value().value_or(code_);
  }

  Status kill() override {
    // The child is never reaped before this object goes, so both ids still name it and its group.
    // A child that left its group is still ended itself.
    if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return os_failure(errno);
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return os_failure(errno);
    return ok();
  }

 private:
  static std::unique_ptr<PipeReader> take(PipeEnd& end) {
    if (!end.pipe.valid()) return nullptr;
    return std::make_unique<FdReader>(std::move(end.pipe), std::move(end.wake));
  }

  // Whether the child has ended, leaving it unreaped.
  Result<std::optional<int>> ended_locked(int flags) {
    if (ended_) return std::optional<int>(code_);
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags) == 0) {
        if (info.si_pid == 0) return std::optional<int>{};
        ended_ = true;
        code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return std::optional<int>(code_);
      }
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
  }

  pid_t pid_;
  PipeEnd in_, out_, err_;
  Fd pidfd_;
  std::mutex mutex_;
  bool ended_ = false;
  int code_ = -1;
};

struct PipePair {
  Fd read, write;
};

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  return PipePair{Fd(fds[0]), Fd(fds[1])};
}

class PosixProcesses final : public Processes {
 public:
  PosixProcesses() {
    // A child that goes away must not kill us when we write to it.
    ::signal(SIGPIPE, SIG_IGN);
  }

  Result<std::unique_ptr<Child>> start(const ProcessOptions& options) override {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    struct Cleanup {
      posix_spawn_file_actions_t* a;
      posix_spawnattr_t* b;
      ~Cleanup() {
        posix_spawn_file_actions_destroy(a);
        posix_spawnattr_destroy(b);
      }
    } cleanup{&actions, &attr};

    // Our pipes are close-on-exec; only the three dup'ed onto 0, 1 and 2 reach the child.
    PipePair in, out, err;
    Fd in_wake, out_wake, err_wake;
    const auto wire = [&](Stdio mode, int target, PipePair& pair, bool child_reads) -> Status {
      if (mode == Stdio::Null) {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
        return ok();
      }
      auto p = make_pipe();
      if (!p.ok()) return Failure{p.error()};
      pair = std::move(p).value();
      // Our ends never block (the child's do): reads and writes wait in poll instead.
      if (::fcntl(child_reads ? pair.write.get() : pair.read.get(), F_SETFL, O_NONBLOCK) != 0) return os_failure(errno);
      posix_spawn_file_actions_adddup2(&actions, child_reads ? pair.read.get() : pair.write.get(), target);
      return ok();
    };
    if (auto s = wire(options.stdin_mode, 0, in, true); !s.ok()) return Failure{s.error()};
    if (auto s = wire(options.stdout_mode, 1, out, false); !s.ok()) return Failure{s.error()};
    if (auto s = wire(options.stderr_mode, 2, err, false); !s.ok()) return Failure{s.error()};
    // What wakes a write of the child's input or a read of its output when it is cancelled.
    for (auto [end, wake] :
         {std::pair{&in.write, &in_wake}, std::pair{&out.read, &out_wake}, std::pair{&err.read, &err_wake}}) {
      if (!end->valid()) continue;
      const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (fd < 0) return os_failure(errno);
      *wake = Fd(fd);
    }
    if (options.working_dir) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
    }

    // The child starts with default signal handling (an ignored SIGPIPE would be inherited).
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    // A group of its own, which kill() ends with every descendant that stayed in it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const std::string program = options.program.string();
    std::vector<std::string> args;
    args.reserve(options.args.size() + 1);
    args.push_back(program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed exec (or chdir) as the result of posix_spawn itself.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) return os_failure(rc);
    return std::unique_ptr<Child>(
        std::make_unique<PosixChild>(pid, PosixChild::PipeEnd{std::move(in.write), std::move(in_wake)},
                                     PosixChild::PipeEnd{std::move(out.read), std::move(out_wake)},
                                     PosixChild::PipeEnd{std::move(err.read), std::move(err_wake)}));
  }
};

class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(Fd fd) : fd_(std::move(fd)) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty() && error_ == 0) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return error_ == 0;
  }
  Status close() override {
    if (fd_.get() >= 0 && ::close(fd_.release()) != 0 && error_ == 0) error_ = errno;
    if (error_ != 0) return os_failure(error_);
    return ok();
  }

 private:
  Fd fd_;
  int error_ = 0;
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<PosixProcesses>(); }

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return os_failure(errno);
  // Someone else's folder, or a link planted in its place, is not ours to write into.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail("The folder " + dir.string() + " is not private to this user.");
  }
  return dir;
}

Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path, bool executable) {
  // unlink removes a link itself, never its target.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, executable ? 0700 : 0600);
  if (fd < 0) return os_failure(errno);
  return std::unique_ptr<NewFile>(std::make_unique<PosixNewFile>(Fd(fd)));
}

Result<std::filesystem::path> private_temp_dir() {
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    auto dir = make_private_dir(std::filesystem::path(*runtime) / "parlowick");
    if (dir.ok()) return dir;
  }
  return make_private_dir(temp_dir() / ("parlowick-" + std::to_string(::geteuid())));
}

}  // namespace parlowick::platform
