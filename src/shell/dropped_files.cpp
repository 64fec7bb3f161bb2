#include "shell/dropped_files.hpp"

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace parlowick::shell {

std::string files_dropped_payload(const std::vector<DroppedFile>& files) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    list.push_back({{"name", text::to_valid_utf8(file.name)},
                    {"type", text::to_valid_utf8(file.type)},
                    {"size", file.size},
                    {"refused", !file.bytes.has_value()},
                    {"bytes", file.bytes ? text::base64(*file.bytes) : std::string()}});
  }
  return list.dump();
}

}  // namespace parlowick::shell
