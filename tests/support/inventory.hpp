#pragma once
// A project inventory of many synced entries, as the documents commands read it: for tests and
// benchmarks that need a large, valid one.

#include <string>

namespace parlowick::testing {

inline std::string large_inventory_json(int entries) {
  std::string files = "[";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) files += ',';
    files += R"({"dropboxPath":"/Brindlefox Games/The Hollow Tide/Design/notes-)" + std::to_string(i) +
             R"(.txt","localRelativePath":"Design/notes-)" + std::to_string(i) +
             R"(.txt","contentHash":"ab12","downloadedAt":"2024-05-01T10:00:00Z","byteCount":18,"status":"synced"})";
  }
  files += "]";
  return R"({"projectName":"The Hollow Tide","dropboxRoot":"/Brindlefox Games/The Hollow Tide",)"
         R"("workspacePath":"w","createdAt":"1","uploadEnabled":false,"files":)" +
         files + "}";
}

}  // namespace parlowick::testing
