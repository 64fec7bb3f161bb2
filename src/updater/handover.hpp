#pragma once
// The helper script that outlives the program: it waits for us to end, runs the installer
// quietly, starts the program again and notes each step in update.log. PowerShell on Windows;
// the same steps as a POSIX sh script elsewhere.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::updater {

inline constexpr std::string_view kPowerShellScriptName = "run-update.ps1";
inline constexpr std::string_view kShellScriptName = "run-update.sh";
inline constexpr std::string_view kLogName = "update.log";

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
  std::string installer_path;  // as text
  std::string arguments;
  std::string program_path;    // as text
};

// The 11 lines joined by CR LF, no line break at the end.
std::string build_powershell_script(const ScriptInputs& in);
// The file's bytes: the text after a UTF-8 byte-order mark, which Windows PowerShell needs to
// read non-ASCII text as UTF-8.
std::string powershell_script_file(const ScriptInputs& in);

// Installer arguments split into words by the Windows command-line rules the installer would use
// (blanks separate, double quotes group), so the sh script passes each one as a quoted word.
std::vector<std::string> split_arguments(std::string_view arguments);
std::string build_sh_script(const ScriptInputs& in);

}  // namespace parlowick::updater
