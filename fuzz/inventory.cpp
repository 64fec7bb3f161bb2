// The workspace inventory and its file entries: an inventory that reads, written again in object
// form, reads back the same, and its entry list does too on its own; the entries as the page gets
// them (documents/records) read back with the entries' values.
#include "documents/inventory.hpp"
#include "documents/records.hpp"

#include <array>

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

// The page's list of documents, read back member by member.
void check_page_records(const std::vector<documents::WorkspaceFile>& files) {
  std::vector<documents::ProjectDocument> docs;
  for (const auto& f : files) {
    docs.push_back({f.dropbox_path, f.local_relative_path, f.revision_id, f.byte_count, f.status});
  }
  const auto parsed = json::parse_strict(documents::to_json(docs));
  FUZZ_CHECK(parsed.value && parsed.value->items.size() == files.size());
  static constexpr std::array<std::string_view, 5> kKeys = {"dropboxPath", "localRelativePath", "revisionId",
                                                            "byteCount", "status"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto bound = json::bind_record(parsed.value->items[i], kKeys, "ProjectDocument");
    FUZZ_CHECK(bound.binding && !bound.binding->array_form);
    const auto& f = bound.binding->fields;
    FUZZ_CHECK(f[0] && f[0]->text == files[i].dropbox_path);
    FUZZ_CHECK(f[1] && f[1]->text == files[i].local_relative_path);
    FUZZ_CHECK(f[2] && (f[2]->is_null() ? !files[i].revision_id : f[2]->text == files[i].revision_id));
    FUZZ_CHECK(f[3] && f[3]->kind == json::Value::Kind::Unsigned && f[3]->unsigned_value == files[i].byte_count);
    FUZZ_CHECK(f[4] && f[4]->text == files[i].status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = documents::parse_manifest(text);
  if (manifest) {
    const std::string written = write_manifest(manifest.value());
    const auto again = documents::parse_manifest(written);
    FUZZ_CHECK(again && again.value() == manifest.value());
    check_page_records(manifest.value().files);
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
