#pragma once
// What the update commands answer, and its compact JSON.

#include <optional>
#include <string>

namespace parlowick::updater {

struct UpdatePrompt {
  std::string kind;  // "available", "uptodate", "error" or "skipped"
  std::string current;
  std::string version;
  std::string notes;
};

std::string to_json(const UpdatePrompt& r);
std::string to_json(const std::optional<UpdatePrompt>& r);

}  // namespace parlowick::updater
