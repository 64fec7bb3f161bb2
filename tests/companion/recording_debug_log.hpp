#pragma once
// A debug log that keeps its lines in memory, for tests that check the exact lines a step writes.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "companion/debug_log.hpp"

namespace parlowick::companion {

class RecordingDebugLog final : public DebugLog {
 public:
  void append(std::string_view line) override {
    std::lock_guard lock(m_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  // The lines so far, then forgets them.
  std::vector<std::string> take() {
    std::lock_guard lock(m_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace parlowick::companion
