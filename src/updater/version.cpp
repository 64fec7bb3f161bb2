#include "updater/version.hpp"

#include <string>

#include "util/text.hpp"

namespace parlowick::updater {

ParsedVersion parse_version(std::string_view input) {
  // Invalid UTF-8 is read as U+FFFD so that trimming sees whole characters.
  std::string valid = text::to_valid_utf8(input);
  std::string_view s = text::trim_unicode_white_space(valid);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);

  std::size_t prefix = 0;
  while (prefix < s.size() && ((s[prefix] >= '0' && s[prefix] <= '9') || s[prefix] == '.')) ++prefix;

  ParsedVersion v;
  v.has_suffix = prefix < s.size();
  std::uint64_t value = 0;
  bool overflow = false;
  auto finish_piece = [&] {
    v.parts.push_back(overflow ? 0 : value);
    value = 0;
    overflow = false;
  };
  for (std::size_t i = 0; i < prefix; ++i) {
    char c = s[i];
    if (c == '.') {
      finish_piece();
      continue;
    }
    auto d = static_cast<std::uint64_t>(c - '0');
    if (!overflow && value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  finish_piece();
  return v;
}

Order compare_versions(std::string_view a, std::string_view b) {
  ParsedVersion pa = parse_version(a);
  ParsedVersion pb = parse_version(b);
  std::size_t n = std::max(pa.parts.size(), pb.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < pa.parts.size() ? pa.parts[i] : 0;
    std::uint64_t y = i < pb.parts.size() ? pb.parts[i] : 0;
    if (x != y) return x > y ? Order::Greater : Order::Less;
  }
  if (pa.has_suffix && !pb.has_suffix) return Order::Less;
  if (pb.has_suffix && !pa.has_suffix) return Order::Greater;
  return Order::Equal;
}

}  // namespace parlowick::updater
