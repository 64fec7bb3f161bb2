#pragma once
// The program's error log on Windows. A window program has no console: what it writes to its
// standard error would go nowhere. From here on that text also lands in a small log file a person
// can send, and still goes where it went before: to the file or pipe the starting program gave us,
// or else to the console of the program that started us, if it has one (`parlowick.exe` typed at
// a prompt).

#include <filesystem>

namespace parlowick::platform::win {

// Points the standard error (the C runtime's and the process's) through a pipe to a reader thread
// that keeps the newest 256 KiB in `file` (its folder is made when missing). Once per process; a
// failure leaves the standard error as it was. platform::flush_error_output() (and the program's
// normal exit) hands over what is still in the pipe.
void keep_error_log(const std::filesystem::path& file);

}  // namespace parlowick::platform::win
