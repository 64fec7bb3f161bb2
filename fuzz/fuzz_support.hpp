#pragma once
// What the fuzz targets share: the input as text, splitting it into several inputs, a check that
// stops the run with the failed condition, and the comparison and writing of strict JSON values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_writer.hpp"
#include "util/strict_json.hpp"

namespace parlowick::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first `count - 1` line feeds split the input; the last part keeps any further ones.
inline std::vector<std::string_view> split_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const auto at = text.find('\n');
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  while (parts.size() < count) parts.emplace_back();
  return parts;
}

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace parlowick::fuzz

// Unlike assert, stays on whatever the build type.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::parlowick::fuzz::check_failed(#condition, __FILE__, __LINE__))

namespace parlowick::fuzz {

// Same kind and same content, members in order.
inline bool same_value(const json::Value& a, const json::Value& b) {
  using Kind = json::Value::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null:
      return true;
    case Kind::Boolean:
      return a.boolean == b.boolean;
    case Kind::Unsigned:
      return a.unsigned_value == b.unsigned_value;
    case Kind::Signed:
      return a.signed_value == b.signed_value;
    case Kind::Float:
    case Kind::String:
      return a.text == b.text;
    case Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same_value(a.items[i], b.items[i])) return false;
      }
      return true;
    case Kind::Object:
      if (a.members.size() != b.members.size()) return false;
      for (std::size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].key != b.members[i].key || !same_value(a.members[i].value, b.members[i].value)) return false;
      }
      return true;
  }
  return false;
}

// A value through the program's JSON writer; the writer has no signed or fractional numbers, so
// those go in as their literals ("-0" stays signed).
inline void write_value(json::Writer& w, const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind) {
    case Kind::Null:
      w.null();
      break;
    case Kind::Boolean:
      w.boolean(v.boolean);
      break;
    case Kind::Unsigned:
      w.unsigned_integer(v.unsigned_value);
      break;
    case Kind::Signed:
      w.raw(v.signed_value == 0 ? std::string("-0") : std::to_string(v.signed_value));
      break;
    case Kind::Float:
      w.raw(v.text);
      break;
    case Kind::String:
      w.string(v.text);
      break;
    case Kind::Array:
      w.begin_array();
      for (const auto& item : v.items) write_value(w, item);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& member : v.members) {
        w.key(member.key);
        write_value(w, member.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace parlowick::fuzz
