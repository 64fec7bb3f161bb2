#pragma once
// Starting a program that outlives us: no window, no console, all three standard streams on the
// null device, never waited for.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace parlowick::platform {

// On Windows with CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP; on Linux in a session of its own,
// reparented so that no zombie is left behind. Fails at once with the system's error text.
Status start_detached(const std::filesystem::path& program, const std::vector<std::filesystem::path::string_type>& args);

std::uint32_t current_process_id();
// Whether a process with this id runs now (one we may not look into counts as running).
bool process_running(std::uint32_t id);

// Windows PowerShell by its full path in the system folder (Windows only; empty elsewhere).
std::filesystem::path powershell_path();

}  // namespace parlowick::platform
