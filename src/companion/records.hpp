#pragma once
// The records the chat-app commands answer with, and their compact JSON.

#include <cstdint>
#include <string>
#include <vector>

namespace parlowick::companion {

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

std::string to_json(const ClaudeReplyState& r);
std::string to_json(const ConversationTargetStatus& r);
std::string to_json(const ConversationResponseState& r);

}  // namespace parlowick::companion
