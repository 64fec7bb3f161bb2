#pragma once
// Reading a call's arguments by key, with the channel's rejection texts. The first failed read
// is kept; later reads return nothing, so a command reads all its keys and checks once.

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace parlowick::commands {

class Args {
 public:
  explicit Args(const shell::Call& call) : call_(call) {}

  std::optional<std::string> text(std::string_view key);
  // Missing or null is none: the outer optional is empty only on failure.
  std::optional<std::optional<std::string>> optional_text(std::string_view key);
  std::optional<bool> boolean(std::string_view key);
  // Any JSON number, integers included, as a 64-bit float.
  std::optional<double> number(std::string_view key);

  bool ok() const { return !failure_; }
  const std::string& failure() const { return *failure_; }

 private:
  // The value under `key`, or nullptr after recording why there is none.
  const nlohmann::json* find(std::string_view key, bool required);
  void fail_type(std::string_view key, const nlohmann::json& value, std::string_view expected);

  const shell::Call& call_;
  std::optional<std::string> failure_;
};

}  // namespace parlowick::commands
