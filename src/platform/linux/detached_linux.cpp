#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/detached.hpp"

namespace parlowick::platform {

namespace {
std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }
}  // namespace

Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Everything the children use is prepared before fork: between fork and exec only
  // async-signal-safe calls are made.
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(errno_text(errno));
  pid_t middle = fork();
  if (middle < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    return fail(errno_text(err));
  }
  if (middle == 0) {
    close(report[0]);
    setsid();
    pid_t child = fork();
    if (child != 0) _exit(child < 0 ? 1 : 0);  // the grandchild is handed to init
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(argv[0], argv.data());
    int err = errno;
    [[maybe_unused]] auto w = write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) return fail(errno_text(err));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("the process could not be started");
  return ok();
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

bool process_running(std::uint32_t id) {
  // 0 and ids past pid_t's range would name a process group or nothing: kill must not see them.
  if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

std::filesystem::path powershell_path() { return {}; }

}  // namespace parlowick::platform
