#include "util/line_reader.hpp"

#include <algorithm>

namespace parlowick::util {

LineReader::LineReader(ReadFn read, std::size_t buffer_size, std::size_t max_line)
    : read_(std::move(read)), buffer_(buffer_size, '\0'), max_line_(max_line) {}

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    const std::size_t lf = pending_.find('\n', std::max(begin_, scanned_));
    if (lf == std::string::npos) scanned_ = pending_.size();
    if (lf != std::string::npos) {
      std::size_t end = lf;
      if (end > begin_ && pending_[end - 1] == '\r') --end;
      const bool too_long = discarding_ || end - begin_ > max_line_;
      discarding_ = false;
      if (too_long) {
        line.clear();
      } else {
        line.assign(pending_, begin_, end - begin_);
      }
      begin_ = lf + 1;
      // Keep the unconsumed tail small and at the front.
      if (begin_ > 65536 || begin_ == pending_.size()) {
        pending_.erase(0, begin_);
        begin_ = 0;
      }
      scanned_ = begin_;
      return too_long ? Status::TooLong : Status::Line;
    }
    if (pending_.size() - begin_ > max_line_ + 1) {
      // Over the cap with no end in sight: only its end is still awaited, none of it is kept.
      pending_.clear();
      begin_ = scanned_ = 0;
      discarding_ = true;
    }
    if (ended_) {
      if (discarding_ || begin_ < pending_.size()) {
        const bool too_long = discarding_ || pending_.size() - begin_ > max_line_;
        discarding_ = false;
        if (too_long) {
          line.clear();
        } else {
          line.assign(pending_, begin_, std::string::npos);
        }
        pending_.clear();
        begin_ = 0;
        return too_long ? Status::TooLong : Status::Line;
      }
      return Status::End;
    }
    auto n = read_(std::span<char>(buffer_.data(), buffer_.size()));
    if (!n.ok()) return Status::Error;
    if (*n == 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer_.data(), *n);
  }
}

}  // namespace parlowick::util
