#pragma once
// The person's folders as Windows knows them, and the temporary folders to choose from.

#include <windows.h>

#include <filesystem>
#include <optional>

namespace parlowick::platform::win {

// A known folder's path (SHGetKnownFolderPath, the folder not checked to exist); none when the
// shell cannot give it.
std::optional<std::filesystem::path> known_folder(const GUID& id);

// Whether the path is the Windows folder itself or its Temp folder (or below that): folders that
// every user of the machine shares.
bool is_shared_windows_folder(const std::filesystem::path& path);

// The temporary folder Windows gives this process (GetTempPath2W, else GetTempPathW), as given (with
// its trailing separator); none when it cannot be had or is a shared Windows folder.
std::optional<std::filesystem::path> user_temp_folder();

// The Temp folder in the person's local application data, where Windows keeps each person's
// temporary files; none when local application data is unknown.
std::optional<std::filesystem::path> local_temp_folder();

}  // namespace parlowick::platform::win
