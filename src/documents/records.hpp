#pragma once
// What list_project_documents answers, and its compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlowick::documents {

struct ProjectDocument {
  std::string dropbox_path;
  std::string local_relative_path;
  std::optional<std::string> revision_id;
  std::uint64_t byte_count = 0;
  std::string status;
};

std::string to_json(const ProjectDocument& r);
std::string to_json(const std::vector<ProjectDocument>& list);

}  // namespace parlowick::documents
