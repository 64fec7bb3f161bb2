#pragma once
// The rules of the installer download that need no network: which addresses are trusted, the
// installer's file name, the expected digest and the progress throttle.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlowick::updater {

using EnvReader = std::function<std::optional<std::string>(std::string_view)>;

// Developer mode: the variable is set, valid UTF-8 and exactly "1".
bool developer_mode(const EnvReader& env);

// https on the download host (any port, user information, path); in developer mode also
// http on 127.0.0.1.
bool is_trusted_update_url(std::string_view url, std::string_view download_host, const EnvReader& env);

// Each Unicode scalar value that is not an ASCII letter, digit, '-', '.' or '_' becomes one '_'.
std::string sanitize_file_name(std::string_view name);

// The name as Windows stores it: trailing dots and spaces dropped.
std::string_view windows_resolved_name(std::string_view name);
// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, with or without an extension, in any case.
bool is_reserved_windows_name(std::string_view name);
// Whether two names reach one file on Windows (and so, conservatively, anywhere): compared as
// Windows resolves them, without regard to ASCII case.
bool names_same_file(std::string_view a, std::string_view b);
// A name the installer may take in the update folder: not empty once resolved, not a device, and
// not the same file as the helper script or the log.
bool usable_installer_name(std::string_view name);

inline constexpr std::string_view kFallbackInstallerName = "Parlowick-setup.exe";
// The last path segment of the URL, sanitised; the fallback for none, an empty one, a name
// Windows reserves for a device, a name of dots alone, or one that would collide with the script
// or the log.
std::string installer_file_name(std::string_view url);

// Whether an installer file name names a Debian package ("....deb"), the only kind the Linux
// program installs.
bool is_package_file_name(std::string_view name);

// A download in progress is written under a name of its own, which names the process writing it,
// and takes the installer's name only once verified: so what a killed process leaves behind is
// told apart from a finished installer. Installer names never hold a "~", so no installer, script
// or log is ever taken for one.
std::string partial_download_name(std::uint32_t writer);
// The id of the process that wrote a partial download of this name; none for any other name.
std::optional<std::uint32_t> partial_download_writer(std::string_view file_name);

// `sha256` trimmed of Unicode white space with ASCII upper case lowered; empty when it is not
// then 64 hexadecimal digits.
std::optional<std::string> expected_digest(std::string_view sha256);

// The percentage to announce after a chunk, if any; `last` starts at 101 (nothing sent yet).
std::optional<std::uint64_t> progress_step(std::uint64_t byte_count, std::uint64_t size, std::uint64_t& last);

}  // namespace parlowick::updater
