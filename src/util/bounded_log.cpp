#include "util/bounded_log.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/system.hpp"

namespace parlowick {
namespace {

// The part of `text` from its first whole line on, when `text` was cut out of a longer one
// (`cut`); a text with no line break left keeps its tail from the first whole character.
std::string_view from_line_start(std::string_view text, bool cut) {
  if (!cut) return text;
  if (const auto eol = text.find('\n'); eol != std::string_view::npos) return text.substr(eol + 1);
  std::size_t start = 0;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

}  // namespace

BoundedLog::BoundedLog(std::filesystem::path file, std::size_t limit) : file_(std::move(file)), limit_(limit) {}

void BoundedLog::append(std::string_view text) {
  if (text.empty() || limit_ == 0) return;
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  const std::uintmax_t old_size = ec ? 0 : size;
  if (old_size + text.size() <= limit_) {
    platform::append_to_file(file_, text);
    return;
  }
  rewrite_with(text);
}

void BoundedLog::rewrite_with(std::string_view text) {
  // Keep about half the limit, so the file is rewritten once per half of it, not on every line.
  const std::size_t keep = std::max(limit_ / 2, std::min(text.size(), limit_));
  std::string kept;
  if (text.size() >= keep) {
    kept = from_line_start(text.substr(text.size() - keep), text.size() > keep);
  } else {
    const std::size_t want = keep - text.size();
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    std::string tail;
    if (in) {
      const std::streamoff end = in.tellg();
      const std::streamoff from = end > static_cast<std::streamoff>(want) ? end - static_cast<std::streamoff>(want) : 0;
      tail.resize(static_cast<std::size_t>(end - from));
      in.seekg(from);
      if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) tail.clear();
      // A tail with no whole line in it is dropped rather than kept as a stray piece.
      if (from > 0)
        tail = tail.find('\n') == std::string::npos ? std::string() : std::string(from_line_start(tail, true));
    }
    kept = std::move(tail);
    kept += text;
  }

  std::random_device random;
  auto aside = file_;
  aside += ".new-" + std::to_string(random());
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(aside, ec);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(aside, file_, ec);
  if (ec) std::filesystem::remove(aside, ec);
}

}  // namespace parlowick
