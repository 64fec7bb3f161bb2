#pragma once
// The project document commands.

#include <vector>

#include "commands/command.hpp"
#include "documents/project_documents.hpp"

namespace parlowick::documents {

// list_project_documents, read_project_document.
std::vector<commands::Command> documents_commands(DocumentsOptions options);

}  // namespace parlowick::documents
