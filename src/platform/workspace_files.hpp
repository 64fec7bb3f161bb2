#pragma once
// Reading files below the user's folder: the user folder itself, existence, the absolute form of
// a path, and whole-file reads that refuse anything but a regular file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace parlowick::platform {

// The user's own folder: USERPROFILE on Windows (read as UTF-16, unchanged), HOME elsewhere.
// Empty optional when the variable is not set; a variable set to the empty text is set.
std::optional<std::filesystem::path> user_folder();

// The user's Documents folder as the system keeps it, following where it was moved (to OneDrive,
// say): the Documents known folder on Windows. Empty optional when the system cannot say, and on
// Linux, where the user folder's Documents is used.
std::optional<std::filesystem::path> documents_folder();

// Whether the system reports metadata for the path, following links: a file, a folder or
// anything else counts. No read access is asked for.
bool path_exists(const std::filesystem::path& path);

// The absolute form of the path exactly as the system would open it, without following links:
// relative paths are taken against the current folder, "." and ".." parts are resolved by text.
// Empty optional when the system cannot form it.
std::optional<std::filesystem::path> full_path(const std::filesystem::path& path);

enum class Links { Follow, Refuse };

// The whole content of a regular file of at most `max_bytes` bytes. Folders, pipes, devices and
// (with Links::Refuse) a link in the last part fail, and so does a larger file; opening never
// blocks. The failure text is for diagnostics only.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links);

// As read_regular_file with Links::Refuse, for the file reached from `base` through `parts` (one
// name each, the last the file's). `base` may be reached through links; no part below it may be a
// link, a folder link included, so nothing outside `base` is read through one. Each part is
// opened in turn from the folder opened before it.
Result<std::string> read_regular_file_below(const std::filesystem::path& base,
                                            const std::vector<std::filesystem::path>& parts, std::uint64_t max_bytes);

// Whether one part of a relative path (UTF-8, no separators) is an ordinary name to the file
// system. On Windows a reserved device name (CON, nul.txt, COM1 ...) or a part holding ":" (a
// drive-relative or alternate data stream name) is not; on Linux every part is.
bool is_plain_file_name(std::string_view part);

}  // namespace parlowick::platform
