#include "commands/args.hpp"

namespace parlowick::commands {
namespace {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

const nlohmann::json* Args::find(std::string_view key, bool required) {
  if (failure_) return nullptr;
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + call_.name() + "`: ";
  const nlohmann::json* args = call_.args();
  if (args == nullptr) {
    failure_ = prefix + "command " + call_.name() + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload";
    return nullptr;
  }
  if (args->is_object()) {
    const auto it = args->find(key);
    if (it != args->end()) return &*it;
  }
  if (required) failure_ = prefix + "command " + call_.name() + " missing required key " + std::string(key);
  return nullptr;
}

void Args::fail_type(std::string_view key, const nlohmann::json& value, std::string_view expected) {
  failure_ = "invalid args `" + std::string(key) + "` for command `" + call_.name() +
             "`: invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::optional<std::string> Args::text(std::string_view key) {
  const auto* v = find(key, true);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    fail_type(key, *v, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::optional<std::string>> Args::optional_text(std::string_view key) {
  if (failure_) return std::nullopt;
  const auto* v = find(key, false);
  if (failure_) return std::nullopt;
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) {
    fail_type(key, *v, "a string");
    return std::nullopt;
  }
  return std::optional<std::string>{v->get<std::string>()};
}

std::optional<bool> Args::boolean(std::string_view key) {
  const auto* v = find(key, true);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) {
    fail_type(key, *v, "a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<double> Args::number(std::string_view key) {
  const auto* v = find(key, true);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) {
    fail_type(key, *v, "f64");
    return std::nullopt;
  }
  return v->get<double>();
}

}  // namespace parlowick::commands
