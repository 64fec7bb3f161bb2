#pragma once
// The maker's game workspace below the user's folder: its inventory listed as ProjectDocument
// records, and one document below "01 Originals" read as UTF-8 text. Nothing here writes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/inventory.hpp"
#include "documents/records.hpp"
#include "documents/texts.hpp"
#include "util/result.hpp"

namespace parlowick::documents {

inline constexpr std::string_view kNoUserFolder = texts::kNoUserFolder.here();
inline constexpr std::string_view kInventoryUnreadable = "The local project inventory could not be read.";
inline constexpr std::string_view kInventoryDamaged = "The local project inventory is damaged and was not changed.";
inline constexpr std::string_view kUnsafePath = "That project file path is unsafe.";
inline constexpr std::string_view kDocumentUnreadable = "That project file could not be read from the local workspace.";

inline constexpr std::string_view kDocumentsFolder = "Documents";
inline constexpr std::string_view kMakerFolder = "Brindlefox Games";
inline constexpr std::string_view kGameFolder = "The Hollow Tide";
inline constexpr std::string_view kInventoryFolder = ".vzk-project";
inline constexpr std::string_view kInventoryFile = "manifest.json";
inline constexpr std::string_view kOriginalsFolder = "01 Originals";
inline constexpr std::string_view kDropboxFolder = "/Brindlefox Games/The Hollow Tide";

// Larger inventories and documents are refused as unreadable rather than read into memory.
inline constexpr std::uint64_t kMaxFileBytes = 32ull * 1024 * 1024;

// The user's folder, or none when it is not set.
using UserFolderLookup = std::function<std::optional<std::filesystem::path>()>;
// The user's Documents folder wherever the system keeps it, or none when the system does not say.
using DocumentsFolderLookup = std::function<std::optional<std::filesystem::path>()>;

struct DocumentsOptions {
  UserFolderLookup user_folder;  // the program passes the platform's; unset finds no user folder
  std::uint64_t max_file_bytes = kMaxFileBytes;
  // Asked first (the program passes the platform's); unset or none: Documents in the user's folder.
  DocumentsFolderLookup documents_folder = {};
};

// Appends a name with one separator, unless the path is empty or already ends with a separator.
// The name is copied unchanged.
std::filesystem::path join(const std::filesystem::path& base, const std::filesystem::path& name);

// A UTF-8 text as a path of this platform (UTF-16 on Windows).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The user's folder, then Documents, Brindlefox Games, The Hollow Tide. Nothing on disk is tested.
Result<std::filesystem::path> project_folder(const UserFolderLookup& user_folder);
// The same below the Documents folder the options' lookup answers, else as above.
Result<std::filesystem::path> project_folder(const DocumentsOptions& options);

std::filesystem::path inventory_path(const std::filesystem::path& project_folder);

// The inventory record; the default inventory when the file is absent.
Result<WorkspaceManifest> read_inventory(const std::filesystem::path& project_folder,
                                         std::uint64_t max_file_bytes = kMaxFileBytes);

// The record that stands for an absent inventory; `createdAt` is `now` in whole Unix seconds.
WorkspaceManifest default_inventory(const std::filesystem::path& project_folder,
                                    std::chrono::system_clock::time_point now);
WorkspaceManifest default_inventory(const std::filesystem::path& project_folder);

// The inventory's entries in inventory order; an empty list when there is no inventory.
Result<std::vector<ProjectDocument>> list_project_documents(const DocumentsOptions& options);

// The lexical test of a document path relative to "01 Originals": not empty, no NUL, no root,
// drive or network start, no leading "." part and no ".." part anywhere; "/" and "\" both separate.
bool is_safe_relative_path(std::string_view local_relative_path);

// The document's text, unchanged (a byte-order mark stays U+FEFF).
Result<std::string> read_project_document(std::string_view local_relative_path, const DocumentsOptions& options);

}  // namespace parlowick::documents
