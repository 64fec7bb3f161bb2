#pragma once
// The workspace inventory (".vzk-project/manifest.json"), written by the maker's own tool and only
// read here. Both records come as a JSON object or as an array of their values in declared order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace parlowick::documents {

struct WorkspaceFile {
  std::string dropbox_path;
  std::string local_relative_path;
  std::optional<std::string> revision_id;
  std::string content_hash;
  std::string downloaded_at;
  std::uint64_t byte_count = 0;
  std::string status;

  friend bool operator==(const WorkspaceFile&, const WorkspaceFile&) = default;
};

struct WorkspaceManifest {
  std::string project_name;
  std::string dropbox_root;
  std::string workspace_path;
  std::string created_at;
  std::optional<std::string> last_download_at;
  bool upload_enabled = false;
  std::vector<WorkspaceFile> files;

  friend bool operator==(const WorkspaceManifest&, const WorkspaceManifest&) = default;
};

// How deep a value under an unknown key may nest. Deeper documents count as damaged instead of
// exhausting the stack.
inline constexpr std::size_t kInventoryMaxDepth = json::kMaxDepth;

// The whole text of manifest.json as one record, with only JSON white space around it. The
// failure is a description for diagnostics; callers show their own sentence instead.
Result<WorkspaceManifest> parse_manifest(std::string_view text);

// One entry, and the entry list (the value of `files`), from an already parsed value.
Result<WorkspaceFile> read_workspace_file(const json::Value& value);
Result<std::vector<WorkspaceFile>> read_workspace_files(const json::Value& value);

}  // namespace parlowick::documents
