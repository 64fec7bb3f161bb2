// The document path test: a path it accepts, joined below the originals folder the way the reader
// joins it ("\" separating too) and resolved lexically, names something strictly inside that folder.
#include <algorithm>
#include <filesystem>
#include <string>

#include "documents/project_documents.hpp"
#include "fuzz_support.hpp"

using namespace parlowick;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::as_text(data, size);
  if (!documents::is_safe_relative_path(path)) return 0;

  const fs::path originals = fs::path("/home/user/Documents/Brindlefox Games/The Hollow Tide/01 Originals");
  std::string relative(path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const fs::path resolved = documents::join(originals, documents::path_from_utf8(relative)).lexically_normal();

  auto inside = resolved.begin();
  for (const auto& part : originals) {
    FUZZ_CHECK(inside != resolved.end() && *inside == part);
    ++inside;
  }
  // Something below the folder, not the folder itself.
  FUZZ_CHECK(inside != resolved.end() && !inside->empty());
  return 0;
}
