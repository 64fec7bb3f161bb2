#include "platform/line_child.hpp"

#include <atomic>

#include "util/line_reader.hpp"
#include "util/text.hpp"

namespace parlowick::platform {
namespace {

std::atomic<std::size_t> LIVE_READERS{0};

}  // namespace

void read_utf8_lines(PipeReader& output, const std::function<bool(std::string& line)>& on_line) {
  util::LineReader reader([&output](std::span<char> buffer) { return output.read(buffer); }, 8192, kMaxLineBytes);
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    if (status == util::LineReader::Status::TooLong) continue;  // no answer is that long: dropped
    if (status != util::LineReader::Status::Line) return;
    if (!text::is_valid_utf8(line)) return;  // nothing more of this child is read
    if (!on_line(line)) return;
  }
}

std::size_t live_line_readers() { return LIVE_READERS.load(); }

namespace detail {
void reader_started() { LIVE_READERS.fetch_add(1); }
void reader_joined() { LIVE_READERS.fetch_sub(1); }
}  // namespace detail

}  // namespace parlowick::platform
