#include "documents/commands.hpp"

#include <string>

namespace parlowick::documents {

std::vector<commands::Command> documents_commands(DocumentsOptions options) {
  using namespace commands;
  return on_lane(Lane::Documents, {
      ordered("list_project_documents", {}, [options] { return list_project_documents(options); }),
      ordered("read_project_document", {arg::text("localRelativePath")},
                     [options](const std::string& path) { return read_project_document(path, options); }),
  });
}

}  // namespace parlowick::documents
