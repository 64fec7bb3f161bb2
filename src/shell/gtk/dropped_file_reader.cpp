#include "shell/gtk/dropped_file_reader.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/text.hpp"

namespace parlowick::shell {

namespace {

struct GFreeText {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeText>;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The last path segment of a URI that names no local file, unescaped for the user to read.
std::string name_in_uri(const std::string& uri) {
  std::string segment = uri;
  if (const auto query = segment.find_first_of("?#"); query != std::string::npos) segment.resize(query);
  if (const auto scheme = segment.find(':'); scheme != std::string::npos) segment.erase(0, scheme + 1);
  while (!segment.empty() && segment.back() == '/') segment.pop_back();
  if (const auto slash = segment.rfind('/'); slash != std::string::npos) segment.erase(0, slash + 1);
  GText unescaped(g_uri_unescape_string(segment.c_str(), nullptr));
  return text::to_valid_utf8(unescaped ? unescaped.get() : segment);
}

std::string mime_type(const char* path, const std::vector<std::uint8_t>* bytes) {
  GText content(g_content_type_guess(path, bytes && !bytes->empty() ? bytes->data() : nullptr,
                                     bytes ? bytes->size() : 0, nullptr));
  if (!content) return "";
  GText mime(g_content_type_get_mime_type(content.get()));
  return mime ? mime.get() : "";
}

}  // namespace

bool is_file_uri(const std::string& uri) { return text::ascii_istarts_with(uri, "file:"); }

DroppedFile read_dropped_uri(const std::string& uri, std::uint64_t max_bytes) {
  DroppedFile file;
  GText path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  if (!path) {
    file.name = name_in_uri(uri);
    return file;
  }
  GText name(g_filename_display_basename(path.get()));
  file.name = name ? name.get() : "";
  // Opened without waiting (a pipe would block the loop), then checked for what was opened.
  Fd fd{::open(path.get(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  struct stat info {};
  if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return file;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.type = mime_type(path.get(), nullptr);
  if (file.size > max_bytes) return file;
  // The file may grow between the check and the read: one byte past the limit tells.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size) + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const auto n = ::read(fd.fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return file;
    }
    got += static_cast<std::size_t>(n);
    if (got == bytes.size() && bytes.size() <= max_bytes)
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, max_bytes + 1));
  }
  if (got > max_bytes) {
    file.size = got;
    return file;
  }
  bytes.resize(got);
  file.size = got;
  file.type = mime_type(path.get(), &bytes);
  file.bytes = std::move(bytes);
  return file;
}

}  // namespace parlowick::shell
