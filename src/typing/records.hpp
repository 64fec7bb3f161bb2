#pragma once
// What capture_typing_target answers, and its compact JSON.

#include <string>

namespace parlowick::typing {

struct TypingTarget {
  std::string title;
  bool is_claude = false;
};

std::string to_json(const TypingTarget& r);

}  // namespace parlowick::typing
