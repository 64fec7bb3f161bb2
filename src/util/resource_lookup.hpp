#pragma once
// Where the outside programs that come with the program are looked for.

#include <filesystem>
#include <optional>
#include <vector>

#include "util/result.hpp"

namespace parlowick::util {

// The places for `name`, in order: resources/<name> and <name> in the resource folder, then <name>
// in the development resources folder (development builds only). A resource folder that cannot be
// told, or is empty (the lookup would depend on the working folder), is left out.
std::vector<std::filesystem::path> resource_candidates(const Result<std::filesystem::path>& resource_dir,
                                                       const std::optional<std::filesystem::path>& dev_resources,
                                                       const std::filesystem::path& name);

// An existing regular file, links followed; a folder, or a path that cannot be examined, is not.
bool is_existing_file(const std::filesystem::path& p);

// The first candidate that is an existing file.
std::optional<std::filesystem::path> first_existing_file(const std::vector<std::filesystem::path>& candidates);

}  // namespace parlowick::util
