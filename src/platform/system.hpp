#pragma once
// Small facts about the running process and its environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlowick::platform {

// An environment variable as UTF-8; empty optional when it is not set (an empty value is set).
std::optional<std::string> env(std::string_view name);

// The folder for temporary files (GetTempPath2W/GetTempPathW on Windows; $TMPDIR or /tmp here).
std::filesystem::path temp_dir();

// The running executable's full path, and its folder.
std::filesystem::path executable_path();
inline std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace parlowick::platform
