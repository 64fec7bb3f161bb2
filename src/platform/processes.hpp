#pragma once
// Child processes with chosen standard streams. Every pipe end the program keeps is private to it:
// no other child inherits it, so a one-shot engine sees the end of its input when we close ours.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace parlowick::platform {

// The suffix of program files on this platform ("" or ".exe").
#ifdef _WIN32
inline constexpr std::string_view kProgramSuffix = ".exe";
#else
inline constexpr std::string_view kProgramSuffix = "";
#endif

enum class Stdio { Null, Pipe };

struct ProcessOptions {
  std::filesystem::path program;
  std::vector<std::string> args;                     // after the program name; UTF-8
  std::optional<std::filesystem::path> working_dir;  // inherited when none
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
};

// No time limit for a write.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();
// The failure of a write that was not done within its time limit.
inline constexpr std::string_view kWriteTimedOut = "The write to the child did not finish in time.";
// The failure of a write given up by cancel().
inline constexpr std::string_view kWriteCancelled = "The write to the child was cancelled.";

// The write end of a child's standard input. Destroying it closes the pipe.
class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  // Writes every byte: interrupted writes are repeated and partial writes go on with the rest.
  // A write that fails or makes no progress answers the system's error text; one that is not done
  // within `limit` (a child that stopped reading its input) answers kWriteTimedOut, and what went
  // in by then stays written.
  virtual Status write_all_for(std::string_view bytes, std::chrono::milliseconds limit) = 0;
  Status write_all(std::string_view bytes) { return write_all_for(bytes, kNoTimeLimit); }
  // From any thread, while this writer exists: a write waiting in another thread for a child that
  // does not read gives up at once, and it and every later write answer kWriteCancelled; what went
  // in by then stays written. The pipe stays open until the writer goes.
  virtual void cancel() = 0;
};

// The read end of a child's standard output or error. Destroying it closes the pipe.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Reads up to buffer.size() bytes; 0 at the end of the output.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // From any thread, while this reader exists: a read waiting in another thread returns at once,
  // and it and every later read answer 0, as at the end of the output. A child's descendant that
  // still holds the pipe then cannot hold the reader. The pipe stays open until the reader goes.
  // Only a reader whose reads never wait (one over memory) may keep this default, which does nothing.
  virtual void cancel() {}
};

// A started child. It runs in a process group (Windows: a job) of its own, which its descendants
// join unless they leave it. Destroying the object closes its handles and never terminates the
// child or its descendants.
class Child {
 public:
  virtual ~Child() = default;
  virtual std::uint64_t id() const = 0;
  // Each stream can be taken once; empty when it was not piped or was already taken.
  virtual std::unique_ptr<PipeWriter> take_stdin() = 0;
  virtual std::unique_ptr<PipeReader> take_stdout() = 0;
  virtual std::unique_ptr<PipeReader> take_stderr() = 0;
  // The exit code once the child has ended, without waiting; none while it runs.
  virtual Result<std::optional<int>> try_wait() = 0;
  // Waits at most `limit` for the end; none when it still runs afterwards.
  virtual Result<std::optional<int>> wait_for(std::chrono::milliseconds limit) = 0;
  // Waits without limit.
  virtual Result<int> wait() = 0;
  // Terminates the child and every process of its group or job (exit code 1 on Windows), also
  // those left after the child itself has ended; its exit code, once known, stays as it was.
  virtual Status kill() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts a child without a console window. The failure text is the system's error description,
  // "... (os error N)"; a program that cannot be executed fails here, not later.
  virtual Result<std::unique_ptr<Child>> start(const ProcessOptions& options) = 0;
};

// The system's processes (POSIX here, Win32 on Windows).
std::unique_ptr<Processes> make_processes();

// A folder for the program's short-lived files that only this user can reach (created when
// missing). On Windows the user's temporary folder already is; elsewhere a private folder.
Result<std::filesystem::path> private_temp_dir();

// `dir` created when missing (its parent must exist), then checked: a folder that is no link. On
// POSIX it must also belong to this user and be closed to everyone else (mode 0700), so a folder
// another user planted first is refused rather than written into.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& dir);

// A file being written; close() reports whether everything reached the file.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  virtual Status close() = 0;
};

// Creates `path` afresh, readable only by this user (and runnable by this user when
// `executable`). A stale file or link of that name is removed first; the new one is then created
// exclusively without following links, so nothing planted in its place is written through.
Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path, bool executable);

}  // namespace parlowick::platform
