#pragma once
// The chat-app automation's debug log: the conversation commands append their steps to a plain text
// file in the temporary folder, so that a failed automation of another app can be traced afterwards.
// It cannot be turned off, has no levels and is never trimmed.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace parlowick::companion {

inline constexpr std::string_view kDebugLogFileName = "brindlefox-companion-debug.log";

// Where the lines go. Appending never fails towards the caller: a line that cannot be written is
// lost and the caller goes on.
class DebugLog {
 public:
  virtual ~DebugLog() = default;
  // Appends exactly the given text and one line feed (no time stamp, no prefix, no carriage return).
  virtual void append(std::string_view line) = 0;
};

// The file "brindlefox-companion-debug.log" in the temporary folder, opened and closed for every
// line. Each line goes out with its line feed in one append, so lines of simultaneous calls (other
// threads, other processes) never run into each other.
class FileDebugLog final : public DebugLog {
 public:
  using Folder = std::function<std::filesystem::path()>;
  using Append = std::function<bool(const std::filesystem::path&, std::string_view)>;

  // The system's temporary folder and file appends. Inline, so that only code that uses it needs
  // the platform library.
  FileDebugLog() : FileDebugLog(platform::temp_dir, platform::append_to_file) {}
  FileDebugLog(Folder folder, Append append);

  // The file the lines go to.
  std::filesystem::path file() const;
  void append(std::string_view line) override;

 private:
  Folder folder_;
  Append append_;
};

// How a text the user typed or copied (a draft, a message box's value, the clipboard) appears in
// the log: only its length, "<{n} bytes>" in UTF-8 bytes, never the text itself.
std::string logged_length(std::string_view text);

}  // namespace parlowick::companion
