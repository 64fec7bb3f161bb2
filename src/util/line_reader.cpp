#include "util/line_reader.hpp"

#include <algorithm>

namespace parlowick::util {

LineReader::LineReader(ReadFn read, std::size_t buffer_size) : read_(std::move(read)), buffer_(buffer_size, '\0') {}

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    const std::size_t lf = pending_.find('\n', std::max(begin_, scanned_));
    if (lf == std::string::npos) scanned_ = pending_.size();
    if (lf != std::string::npos) {
      std::size_t end = lf;
      if (end > begin_ && pending_[end - 1] == '\r') --end;
      line.assign(pending_, begin_, end - begin_);
      begin_ = lf + 1;
      // Keep the unconsumed tail small and at the front.
      if (begin_ > 65536 || begin_ == pending_.size()) {
        pending_.erase(0, begin_);
        begin_ = 0;
      }
      scanned_ = begin_;
      return Status::Line;
    }
    if (ended_) {
      if (begin_ < pending_.size()) {
        line.assign(pending_, begin_, std::string::npos);
        pending_.clear();
        begin_ = 0;
        return Status::Line;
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
