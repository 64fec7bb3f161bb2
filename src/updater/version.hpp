#pragma once
// Ordering of version texts: lenient, never failing, numbers first and a suffix ranking lower.

#include <cstdint>
#include <string_view>
#include <vector>

namespace parlowick::updater {

struct ParsedVersion {
  std::vector<std::uint64_t> parts;  // never empty
  bool has_suffix = false;
};

enum class Order { Less, Equal, Greater };

ParsedVersion parse_version(std::string_view text);
Order compare_versions(std::string_view a, std::string_view b);

}  // namespace parlowick::updater
