#include "updater/feed.hpp"

#include <array>

#include "util/json_writer.hpp"
#include "util/strict_json.hpp"

namespace parlowick::updater {

Result<Feed> read_feed(std::string_view body) {
  static constexpr std::array<std::string_view, 6> kKeys = {"version", "url", "size", "sha256", "notes", "silent_args"};
  auto parsed = json::parse_strict(body, json::kMaxDepth, kKeys);
  if (!parsed.value) return fail(parsed.error);

  auto bound = json::bind_record(*parsed.value, kKeys, "struct Feed");
  if (!bound.binding) return fail(bound.error);
  const auto& fields = bound.binding->fields;

  if (fields[0] == nullptr) {
    if (bound.binding->array_form) return fail("invalid length 0, expected struct Feed with 6 elements");
    return fail("missing field `version`");
  }
  Feed feed;
  std::string* texts[6] = {&feed.version, &feed.url, nullptr, &feed.sha256, &feed.notes, &feed.silent_args};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const json::Value* v = fields[i];
    if (v == nullptr) continue;  // the default stays
    if (i == 2) {
      if (auto e = json::expect_unsigned(*v, kKeys[i])) return fail(*e);
      feed.size = v->unsigned_value;
    } else {
      if (auto e = json::expect_string(*v, kKeys[i])) return fail(*e);
      *texts[i] = v->text;
    }
  }
  return feed;
}

std::string write_feed(const Feed& feed) {
  return json::Writer()
      .begin_object()
      .field("version", feed.version)
      .field("url", feed.url)
      .field("size", feed.size)
      .field("sha256", feed.sha256)
      .field("notes", feed.notes)
      .field("silent_args", feed.silent_args)
      .end_object()
      .take();
}

}  // namespace parlowick::updater
