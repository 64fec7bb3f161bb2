#include "shell/dropped_files.hpp"

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace parlowick::shell {

std::string files_dropped_payload(std::vector<DroppedFile> files, const KeepDroppedBytes& keep) {
  auto list = nlohmann::ordered_json::array();
  for (auto& file : files) {
    nlohmann::ordered_json entry = {{"name", text::to_valid_utf8(file.name)},
                                    {"type", text::to_valid_utf8(file.type)},
                                    {"size", file.size},
                                    {"refused", !file.bytes.has_value()},
                                    {"bytes", ""},
                                    {"token", ""}};
    if (file.bytes && keep) {
      entry["token"] = keep(std::move(*file.bytes));
    } else if (file.bytes) {
      entry["bytes"] = text::base64(*file.bytes);
    }
    list.push_back(std::move(entry));
  }
  return list.dump();
}

}  // namespace parlowick::shell
