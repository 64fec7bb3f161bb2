#include "companion/debug_log.hpp"

#include <mutex>
#include <utility>

#include "platform/system.hpp"

namespace parlowick::companion {

FileDebugLog::FileDebugLog(Folder folder, Append append) : folder_(std::move(folder)), append_(std::move(append)) {}

std::filesystem::path FileDebugLog::file() const {
  return folder_() / std::filesystem::path(std::u8string(kDebugLogFileName.begin(), kDebugLogFileName.end()));
}

void FileDebugLog::append(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  // One append per line; the lock keeps this process's lines whole even where the file system
  // would split a large append.
  static std::mutex order;
  try {
    const std::filesystem::path path = file();
    if (path.parent_path().empty()) return;
    std::lock_guard lock(order);
    (void)append_(path, whole);
  } catch (...) {
    // A log that cannot be written never disturbs the command.
  }
}

std::string logged_length(std::string_view text) {
  std::string out = std::to_string(text.size());
  out.insert(0, 1, '<');
  out.append(" bytes>");
  return out;
}

}  // namespace parlowick::companion
