#pragma once
// A log file that keeps only the newest text: it never grows past its limit, and what it keeps
// always starts at the beginning of a line.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace parlowick {

class BoundedLog {
 public:
  static constexpr std::size_t kDefaultLimit = 256 * 1024;

  explicit BoundedLog(std::filesystem::path file, std::size_t limit = kDefaultLimit);

  // Adds the text at the end. When the file would pass the limit, it is first cut down to about
  // half of it (the oldest lines go), written aside and put in place whole, so a reader never sees
  // a half-written file. Failures are dropped: a log must never stop the program.
  void append(std::string_view text);

  const std::filesystem::path& file() const { return file_; }

 private:
  void rewrite_with(std::string_view text);

  std::filesystem::path file_;
  std::size_t limit_;
  std::mutex mutex_;
};

}  // namespace parlowick
