#include "companion/records.hpp"

#include "util/json_writer.hpp"

namespace parlowick::companion {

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

}  // namespace parlowick::companion
