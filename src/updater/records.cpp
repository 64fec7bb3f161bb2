#include "updater/records.hpp"

#include "util/json_writer.hpp"

namespace parlowick::updater {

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

}  // namespace parlowick::updater
