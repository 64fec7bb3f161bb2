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

// Appends the bytes at the end of the file, creating it when missing and never truncating it, in
// one write where the system allows, so that appends of other threads and processes land whole.
// The file is shared for reading, writing and deletion while open, and closed before returning.
// False when any step fails; nothing is retried.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Hands on everything written to the standard error so far, for a process about to end without
// its exit handlers (std::_Exit). On Windows that includes what the error log still holds in its
// pipe; the standard error goes nowhere afterwards.
void flush_error_output();

}  // namespace parlowick::platform
