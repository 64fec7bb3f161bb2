#include "app/records.hpp"

#include "util/json_writer.hpp"

namespace parlowick::app {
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

std::string to_json(const TypingTarget& r) {
  return json::Writer().begin_object().field("title", r.title).field("isClaude", r.is_claude).end_object().take();
}

std::string to_json(const ClaudeReplyState& r) {
  json::Writer w;
  w.begin_object().field("busy", r.busy).field("replyCount", r.reply_count).field("latest", r.latest);
  w.key("recent").begin_array();
  for (const auto& text : r.recent) w.string(text);
  return w.end_array().end_object().take();
}

std::string to_json(const ConversationTargetStatus& r) {
  return json::Writer()
      .begin_object()
      .field("found", r.found)
      .field("ready", r.ready)
      .field("name", r.name)
      .field("label", r.label)
      .field("detail", r.detail)
      .end_object()
      .take();
}

std::string to_json(const ConversationResponseState& r) {
  return json::Writer()
      .begin_object()
      .field("busy", r.busy)
      .field("hasCompletedResponse", r.has_completed_response)
      .field("completedResponseCount", r.completed_response_count)
      .end_object()
      .take();
}

std::string to_json(const KeepOnTopState& r) {
  return json::Writer()
      .begin_object()
      .field("enabled", r.enabled)
      .field("topmost", r.topmost)
      .field("covered", r.covered)
      .field("reasserts", r.reasserts)
      .end_object()
      .take();
}

std::string to_json(const UpdatePrompt& r) {
  return json::Writer()
      .begin_object()
      .field("kind", r.kind)
      .field("current", r.current)
      .field("version", r.version)
      .field("notes", r.notes)
      .end_object()
      .take();
}

std::string to_json(const std::optional<UpdatePrompt>& r) { return r ? to_json(*r) : "null"; }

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

}  // namespace parlowick::app
