#include "util/resource_lookup.hpp"

#include <system_error>

namespace parlowick::util {

namespace fs = std::filesystem;

std::vector<fs::path> resource_candidates(const Result<fs::path>& resource_dir,
                                          const std::optional<fs::path>& dev_resources, const fs::path& name) {
  std::vector<fs::path> out;
  if (resource_dir.ok() && !resource_dir->empty()) {
    out.push_back(*resource_dir / "resources" / name);
    out.push_back(*resource_dir / name);
  }
  if (dev_resources && !dev_resources->empty()) out.push_back(*dev_resources / name);
  return out;
}

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> first_existing_file(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    if (is_existing_file(c)) return c;
  }
  return std::nullopt;
}

}  // namespace parlowick::util
