#include "shell/shell.hpp"

#include "util/json_writer.hpp"

namespace parlowick::shell {

Call::Call(std::string name, std::optional<nlohmann::json> args, std::string window_label, App* app,
           Responder responder)
    : name_(std::move(name)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      app_(app),
      responder_(std::move(responder)) {}

bool Call::claim() { return !answered_.exchange(true); }

void Call::resolve_json(std::string json) {
  if (claim() && responder_.resolve_json) responder_.resolve_json(std::move(json));
}

void Call::resolve_bytes(Bytes bytes) {
  if (claim() && responder_.resolve_bytes) responder_.resolve_bytes(std::move(bytes));
}

void Call::reject_text(std::string_view text) { reject_json(json::quote(text)); }

void Call::reject_json(std::string json_value) {
  if (claim() && responder_.reject) responder_.reject(std::move(json_value));
}

std::string not_found_text(std::string_view command_name) {
  return "Command " + std::string(command_name) + " not found";
}

}  // namespace parlowick::shell
