#pragma once
// Compact JSON in a fixed key order: no spaces or line breaks, standard escapes with lower-case
// hexadecimal digits, non-ASCII written as raw UTF-8, unsigned integers as plain decimal digits.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::json {

// Appends `s` as a JSON string. Invalid UTF-8 is written as U+FFFD so the output is always valid.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view v);
  Writer& boolean(bool v);
  Writer& unsigned_integer(std::uint64_t v);
  Writer& null();
  // A value already encoded as JSON.
  Writer& raw(std::string_view json);

  // Shorthands for one member.
  Writer& field(std::string_view k, std::string_view v) { return key(k).string(v); }
  Writer& field(std::string_view k, const char* v) { return key(k).string(v); }
  Writer& field(std::string_view k, bool v) { return key(k).boolean(v); }
  Writer& field(std::string_view k, std::uint64_t v) { return key(k).unsigned_integer(v); }
  Writer& field(std::string_view k, std::uint32_t v) { return key(k).unsigned_integer(v); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One entry per open container: whether a value has been written in it yet.
  std::vector<bool> has_item_;
  bool after_key_ = false;
};

}  // namespace parlowick::json
