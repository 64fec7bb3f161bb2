#include "documents/records.hpp"

#include "util/json_writer.hpp"

namespace parlowick::documents {
namespace {

void write(json::Writer& w, const ProjectDocument& r) {
  w.begin_object()
      .field("dropboxPath", r.dropbox_path)
      .field("localRelativePath", r.local_relative_path)
      .key("revisionId");
  if (r.revision_id) {
    w.string(*r.revision_id);
  } else {
    w.null();
  }
  w.field("byteCount", r.byte_count).field("status", r.status).end_object();
}

}  // namespace

std::string to_json(const ProjectDocument& r) {
  json::Writer w;
  write(w, r);
  return w.take();
}

std::string to_json(const std::vector<ProjectDocument>& list) {
  json::Writer w;
  w.begin_array();
  for (const auto& doc : list) write(w, doc);
  return w.end_array().take();
}

}  // namespace parlowick::documents
