#pragma once
// Strict reading of the small JSON records that come from outside (the dictation helper's lines,
// the update feed, the workspace inventory). Parsing keeps what a record reader must judge and a
// general JSON library would blur: the exact number kind, every member of an object in order
// (duplicates included), and nothing but JSON white space around the document.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlowick::json {

// One member of an object. A struct of its own rather than std::pair: a pair holding the
// still-incomplete Value cannot be instantiated inside Value's own definition with every
// standard library (clang with libstdc++ 12 refuses it).
struct Member;

struct Value {
  enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // only for Kind::Unsigned: digits alone, no sign, point or exponent
  std::int64_t signed_value = 0;     // only for Kind::Signed: a minus sign (also -0)
  std::string text;                  // the string of Kind::String; the literal of Kind::Float
  std::vector<Value> items;          // Kind::Array
  std::vector<Member> members;       // Kind::Object, in document order

  bool is_null() const { return kind == Kind::Null; }
};

struct Member {
  std::string key;
  Value value;
};

struct ParseResult {
  std::optional<Value> value;
  std::string error;  // a one-line description when value is empty
};

// How deep any JSON from outside may nest. Deeper documents are refused while they are read, so
// nothing recursive (copies, destruction) ever runs on them.
inline constexpr std::size_t kMaxDepth = 1000;

// Parses one whole document. Fails on a UTF-8 byte-order mark, on any NUL byte, on anything but
// space, tab, line feed and carriage return around the value, on non-strict JSON and on invalid
// UTF-8 inside strings. Nesting deeper than `max_depth` fails rather than risking the stack.
// A number beyond the range of a double is kept as Kind::Float with its literal.
// When `kept_keys` is not empty, object members under any other key are checked but never built,
// so unknown values cost no memory.
ParseResult parse_strict(std::string_view document, std::size_t max_depth = kMaxDepth,
                         std::span<const std::string_view> kept_keys = {});

// The refusal of a document that nests deeper than `max_depth`, or nothing (also when the
// document is malformed in another way: its own parser reports that).
std::optional<std::string> nesting_refusal(std::string_view document, std::size_t max_depth = kMaxDepth);

// Binds the members of a record, in object or array form, to its declared field names.
// Object form: each declared key may occur once (a second occurrence fails, whatever the values);
// other keys are skipped, repeated or not. Array form: the elements in declared order; more
// elements than fields fail. The record decoders judge missing fields and types themselves.
struct RecordBinding {
  std::vector<const Value*> fields;  // one per declared name; nullptr when not given
  bool array_form = false;
  std::size_t array_length = 0;
};

struct BindResult {
  std::optional<RecordBinding> binding;
  std::string error;
};

BindResult bind_record(const Value& value, std::span<const std::string_view> names, std::string_view record_name);

// Field checks shared by the record decoders. Each returns an error description, or nothing.
std::optional<std::string> expect_string(const Value& v, std::string_view key);
std::optional<std::string> expect_boolean(const Value& v, std::string_view key);
// A whole number written as digits alone, within 0..max.
std::optional<std::string> expect_unsigned(const Value& v, std::string_view key, std::uint64_t max = UINT64_MAX);

std::string_view kind_name(Value::Kind kind);

}  // namespace parlowick::json
