#pragma once
// The helper script that outlives the program: it waits for us to end, runs the installer
// quietly, starts the program again and notes each step in update.log (PowerShell, Windows); when
// the installer failed (it then leaves the earlier installation as it was) it also tells the
// person so in a message box. On Linux the package is installed before we end, and a POSIX sh
// script only starts the program again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlowick::updater {

inline constexpr std::string_view kPowerShellScriptName = "run-update.ps1";
inline constexpr std::string_view kShellScriptName = "run-update.sh";
inline constexpr std::string_view kLogName = "update.log";
// What the Windows helper shows when the installer ended with anything but 0, or did not start.
inline constexpr std::string_view kInstallerFailed =
    "The installer could not install the update, so it was not installed.";

std::string default_silent_args();
// The feed's arguments as given, or the default when they are blank.
std::string installer_arguments(std::string_view silent_args);

// A PowerShell single-quoted literal. Besides the apostrophe, PowerShell reads the typographic
// single quotes U+2018..U+201B as quotes too; all of them are doubled.
std::string quote_powershell(std::string_view text);
// A POSIX sh single-quoted word.
std::string quote_sh(std::string_view text);

// A path as text for the script: text::path_text on Windows, its exact bytes elsewhere.
std::string path_text(const std::filesystem::path& path);

struct ScriptInputs {
  std::string log_path;        // as text
  std::uint32_t process_id = 0;
  std::string installer_path;  // as text (PowerShell only)
  std::string arguments;       // PowerShell only
  std::string program_path;    // as text
};

// The 12 lines joined by CR LF, no line break at the end.
std::string build_powershell_script(const ScriptInputs& in);
// The file's bytes: the text after a UTF-8 byte-order mark, which Windows PowerShell needs to
// read non-ASCII text as UTF-8.
std::string powershell_script_file(const ScriptInputs& in);

// Waits up to 30 s for the program to end, then starts it again from its path; nothing
// downloaded is named in it or run by it.
std::string build_restart_script(const ScriptInputs& in);

}  // namespace parlowick::updater
