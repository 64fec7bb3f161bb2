#include "support/line_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/wait.hpp"

namespace parlowick::testing {

using namespace std::chrono_literals;

namespace {

double seconds_of(timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

LineProcess::LineProcess(const std::vector<std::string>& argv, const Environment& env) {
  // Writing to a child that has gone must fail the write, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  const pid_t pid = start_child(argv, env, in[0], out[1], -1);
  ::close(in[0]);
  ::close(out[1]);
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
  // Once the output has ended the lines no longer change.
  changed_.wait_for(lock, limit, [&] { return ended_ || done(lines_); });
  return done(lines_);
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
  rusage usage{};
  const bool ended = wait_until([&] { return ::wait4(pid_, &status, WNOHANG, &usage) == pid_; }, limit, 5ms);
  if (!ended) return std::nullopt;
  exited_ = true;
  cpu_at_exit_ = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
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

std::optional<double> LineProcess::cpu_seconds() const {
  if (pid_ <= 0) return cpu_at_exit_;
  // /proc/<pid>/stat: utime and stime are its 14th and 15th fields, in clock ticks; the 2nd, the
  // command in parentheses, may hold spaces.
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close_paren + 1));
  std::string field;
  for (int i = 0; i < 11; ++i) rest >> field;
  long long utime = 0;
  long long stime = 0;
  if (!(rest >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace parlowick::testing
