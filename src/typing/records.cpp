#include "typing/records.hpp"

#include "util/json_writer.hpp"

namespace parlowick::typing {

std::string to_json(const TypingTarget& r) {
  return json::Writer().begin_object().field("title", r.title).field("isClaude", r.is_claude).end_object().take();
}

}  // namespace parlowick::typing
