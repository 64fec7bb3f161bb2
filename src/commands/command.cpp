#include "commands/command.hpp"

#include "util/json_writer.hpp"

namespace parlowick::commands {

void DiedAnswer::give(shell::Call& call) const {
  if (kind == Kind::Resolve) {
    call.resolve_json(value);
  } else {
    call.reject_text(value);
  }
}

std::string detail::encode(const std::string& v) { return json::quote(v); }

std::string detail::encode(const std::vector<std::string>& v) {
  json::Writer w;
  w.begin_array();
  for (const auto& s : v) w.string(s);
  return w.end_array().take();
}

}  // namespace parlowick::commands
