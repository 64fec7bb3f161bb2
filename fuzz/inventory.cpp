// The workspace inventory and its file entries: an inventory that reads, written again in object
// form, reads back the same, and its entry list does too on its own.
#include "documents/inventory.hpp"

#include "fuzz_support.hpp"

using namespace parlowick;

namespace {

void write_file(json::Writer& w, const documents::WorkspaceFile& f) {
  w.begin_object().field("dropboxPath", f.dropbox_path).field("localRelativePath", f.local_relative_path);
  w.key("revisionId");
  if (f.revision_id) {
    w.string(*f.revision_id);
  } else {
    w.null();
  }
  w.field("contentHash", f.content_hash)
      .field("downloadedAt", f.downloaded_at)
      .field("byteCount", f.byte_count)
      .field("status", f.status)
      .end_object();
}

std::string write_manifest(const documents::WorkspaceManifest& m) {
  json::Writer w;
  w.begin_object()
      .field("projectName", m.project_name)
      .field("dropboxRoot", m.dropbox_root)
      .field("workspacePath", m.workspace_path)
      .field("createdAt", m.created_at);
  if (m.last_download_at) w.field("lastDownloadAt", *m.last_download_at);
  w.field("uploadEnabled", m.upload_enabled).key("files").begin_array();
  for (const auto& f : m.files) write_file(w, f);
  w.end_array().end_object();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = documents::parse_manifest(text);
  if (manifest) {
    const std::string written = write_manifest(manifest.value());
    const auto again = documents::parse_manifest(written);
    FUZZ_CHECK(again && again.value() == manifest.value());
  }

  // The entry readers on their own, over any value (the program reads `files` through them).
  const auto parsed = json::parse_strict(text);
  if (!parsed.value) return 0;
  const auto files = documents::read_workspace_files(*parsed.value);
  if (!files) return 0;
  json::Writer w;
  w.begin_array();
  for (const auto& f : files.value()) write_file(w, f);
  w.end_array();
  const auto reparsed = json::parse_strict(w.str());
  FUZZ_CHECK(reparsed.value);
  const auto again = documents::read_workspace_files(*reparsed.value);
  FUZZ_CHECK(again && again.value() == files.value());
  return 0;
}
