#pragma once
// Lines from a stream of bytes: each ends at a line feed, which is removed together with one
// carriage return right before it; a last line without a line feed is taken as it is.

#include <cstddef>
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
  explicit LineReader(ReadFn read, std::size_t buffer_size = 8192);

  enum class Status { Line, End, Error };
  // The next line into `line`. End when the stream is over, Error when a read failed.
  Status next(std::string& line);

 private:
  ReadFn read_;
  std::string buffer_;
  std::size_t begin_ = 0;  // start of unconsumed bytes in pending_
  std::string pending_;
  std::size_t scanned_ = 0;  // no line feed before this position
  bool ended_ = false;
};

}  // namespace parlowick::util
