#pragma once
// Lines from a stream of bytes: each ends at a line feed, which is removed together with one
// carriage return right before it; a last line without a line feed is taken as it is.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "util/result.hpp"

namespace parlowick::util {

class LineReader {
 public:
  // `read` fills the buffer and answers the byte count, 0 at the end of the stream.
  using ReadFn = std::function<Result<std::size_t>(std::span<char>)>;
  // A line longer than `max_line` bytes (without its line ending) is never held whole: it is
  // dropped as it comes and answered as TooLong.
  explicit LineReader(ReadFn read, std::size_t buffer_size = 8192, std::size_t max_line = SIZE_MAX - 2);

  enum class Status { Line, TooLong, End, Error };
  // The next line into `line` (empty for TooLong). End when the stream is over, Error when a read failed.
  Status next(std::string& line);

 private:
  ReadFn read_;
  std::string buffer_;
  std::size_t begin_ = 0;  // start of unconsumed bytes in pending_
  std::string pending_;
  std::size_t scanned_ = 0;  // no line feed before this position
  std::size_t max_line_;
  bool discarding_ = false;  // inside a line over the cap, until its line feed
  bool ended_ = false;
};

}  // namespace parlowick::util
