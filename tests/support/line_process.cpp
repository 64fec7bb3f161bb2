#include "support/line_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/wait.hpp"

extern char** environ;

namespace parlowick::testing {

using namespace std::chrono_literals;

LineProcess::LineProcess(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  if (argv.empty()) return;
  // Writing to a child that has gone must fail the write, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  // Everything the child needs is made before the fork: only exec-safe calls after it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (auto& e : env_text) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  input_ = in[1];
  // A child that stops reading must not block a test in a write.
  ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this, fd = out[0]] { read_loop(fd); });
}

LineProcess::~LineProcess() {
  kill();
  close_input();
  if (reader_.joinable()) reader_.join();
}

void LineProcess::read_loop(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end = 0;
    std::lock_guard lock(mutex_);
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back({now, std::move(line)});
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) lines_.push_back({Clock::now(), pending});
  ended_ = true;
  changed_.notify_all();
}

bool LineProcess::send(const std::string& word) {
  if (input_ < 0) return false;
  const std::string line = word + "\n";
  std::size_t done = 0;
  const auto deadline = Clock::now() + 2s;
  while (done < line.size()) {
    const ssize_t n = ::write(input_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      pollfd p{input_, POLLOUT, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    return false;
  }
  return true;
}

void LineProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::vector<LineProcess::Line> LineProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t LineProcess::count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

bool LineProcess::output_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool LineProcess::wait_for(const std::function<bool(const std::vector<Line>&)>& done, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(lines_); });
}

std::optional<std::size_t> LineProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit,
                                                      std::size_t from) {
  std::optional<std::size_t> found;
  wait_for(
      [&](const std::vector<Line>& lines) {
        for (std::size_t i = from; i < lines.size(); ++i) {
          if (lines[i].text == text) {
            found = i;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::optional<int> LineProcess::wait_exit(std::chrono::milliseconds limit) {
  if (exited_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit, 5ms);
  if (!ended) return std::nullopt;
  exited_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return exit_code_;
}

void LineProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  exited_ = true;
  exit_code_ = -1;
  pid_ = -1;
}

}  // namespace parlowick::testing
