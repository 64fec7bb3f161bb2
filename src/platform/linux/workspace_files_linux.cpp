#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/workspace_files.hpp"

namespace parlowick::platform {

std::optional<std::filesystem::path> user_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> documents_folder() { return std::nullopt; }

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> full_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  return absolute.lexically_normal();
}

namespace {

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> read_open_file(int fd, std::uint64_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::string("cannot query: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail("the file is too large");

  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read error: ") + std::strerror(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) return fail("the file is too large");
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// O_NONBLOCK: opening a pipe must not wait for a writer; it is refused right after.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links) {
  int flags = kReadFlags;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const Closer file{::open(path.c_str(), flags)};
  if (file.fd < 0) {
    const int err = errno;
    if (err == ELOOP && links == Links::Refuse) return fail("the last part of the path is a link");
    return fail(std::string("cannot open: ") + std::strerror(err));
  }
  return read_open_file(file.fd, max_bytes);
}

Result<std::string> read_regular_file_below(const std::filesystem::path& base,
                                            const std::vector<std::filesystem::path>& parts, std::uint64_t max_bytes) {
  if (parts.empty()) return fail("no file named");
  Closer folder{::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return fail(std::string("cannot open the folder: ") + std::strerror(errno));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int flags = last ? kReadFlags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(folder.fd, parts[i].c_str(), flags);
    if (fd < 0) {
      const int err = errno;
      // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link on some systems.
      if (err == ELOOP || err == ENOTDIR) return fail("a part of the path is a link or no folder");
      return fail(std::string("cannot open: ") + std::strerror(err));
    }
    ::close(folder.fd);
    folder.fd = fd;
  }
  return read_open_file(folder.fd, max_bytes);
}

bool is_plain_file_name(std::string_view) { return true; }

}  // namespace parlowick::platform
