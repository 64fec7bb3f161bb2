#pragma once
// The records that commands answer with, and their compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlowick::app {

struct TypingTarget {
  std::string title;
  bool is_claude = false;
};

struct ClaudeReplyState {
  bool busy = false;
  std::uint64_t reply_count = 0;
  std::string latest;
  std::vector<std::string> recent;
};

struct ConversationTargetStatus {
  bool found = false;
  bool ready = false;
  std::string name;
  std::string label;
  std::string detail;
};

struct ConversationResponseState {
  bool busy = false;
  bool has_completed_response = false;
  std::uint64_t completed_response_count = 0;
};

struct KeepOnTopState {
  bool enabled = false;
  bool topmost = false;
  bool covered = false;
  std::uint32_t reasserts = 0;
};

struct UpdatePrompt {
  std::string kind;  // "available", "uptodate", "error" or "skipped"
  std::string current;
  std::string version;
  std::string notes;
};

struct ProjectDocument {
  std::string dropbox_path;
  std::string local_relative_path;
  std::optional<std::string> revision_id;
  std::uint64_t byte_count = 0;
  std::string status;
};

std::string to_json(const TypingTarget& r);
std::string to_json(const ClaudeReplyState& r);
std::string to_json(const ConversationTargetStatus& r);
std::string to_json(const ConversationResponseState& r);
std::string to_json(const KeepOnTopState& r);
std::string to_json(const UpdatePrompt& r);
std::string to_json(const std::optional<UpdatePrompt>& r);
std::string to_json(const ProjectDocument& r);
std::string to_json(const std::vector<ProjectDocument>& list);

}  // namespace parlowick::app
