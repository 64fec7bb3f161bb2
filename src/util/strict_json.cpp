#include "util/strict_json.hpp"

#include <nlohmann/json.hpp>

namespace parlowick::json {
namespace {

// Builds a Value tree from nlohmann's SAX events, keeping number kinds and duplicate members.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value value;
    value.kind = Value::Kind::Boolean;
    value.boolean = v;
    return put(std::move(value));
  }
  bool number_integer(number_integer_t v) override {
    Value value;
    value.kind = Value::Kind::Signed;
    value.signed_value = v;
    return put(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value value;
    value.kind = Value::Kind::Unsigned;
    value.unsigned_value = v;
    return put(std::move(value));
  }
  bool number_float(number_float_t, const string_t& literal) override {
    Value value;
    value.kind = Value::Kind::Float;
    value.text = literal;
    return put(std::move(value));
  }
  bool string(string_t& v) override {
    Value value;
    value.kind = Value::Kind::String;
    value.text = std::move(v);
    return put(std::move(value));
  }
  bool binary(binary_t&) override {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(Value::Kind::Object); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) override {
    error_ = ex.what();
    (void)position;
    return false;
  }

  std::optional<Value> result() { return done_ ? std::optional<Value>(std::move(root_)) : std::nullopt; }
  const std::string& error() const { return error_; }

 private:
  bool put(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.kind == Value::Kind::Object) {
      parent.members.emplace_back(std::move(pending_key_), std::move(value));
    } else {
      parent.items.push_back(std::move(value));
    }
    return true;
  }

  bool open(Value::Kind kind) {
    if (stack_.size() >= max_depth_) {
      error_ = "the document nests deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    Value fresh;
    fresh.kind = kind;
    Value* slot;
    if (stack_.empty()) {
      root_ = std::move(fresh);
      slot = &root_;
    } else {
      Value& parent = *stack_.back();
      if (parent.kind == Value::Kind::Object) {
        parent.members.emplace_back(std::move(pending_key_), std::move(fresh));
        slot = &parent.members.back().second;
      } else {
        parent.items.push_back(std::move(fresh));
        slot = &parent.items.back();
      }
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::size_t max_depth_;
  Value root_;
  // Pointers into the tree: stable, since only the innermost open container ever grows.
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::string error_;
  bool done_ = false;
};

}  // namespace

ParseResult parse_strict(std::string_view document, std::size_t max_depth) {
  ParseResult result;
  if (document.size() >= 3 && static_cast<unsigned char>(document[0]) == 0xEF &&
      static_cast<unsigned char>(document[1]) == 0xBB && static_cast<unsigned char>(document[2]) == 0xBF) {
    result.error = "a byte-order mark stands before the value at line 1 column 1";
    return result;
  }
  if (const auto nul = document.find('\0'); nul != std::string_view::npos) {
    result.error = "a NUL byte at offset " + std::to_string(nul);
    return result;
  }
  Builder builder(max_depth);
  const bool ok = nlohmann::json::sax_parse(document.begin(), document.end(), &builder,
                                            nlohmann::json::input_format_t::json, true, false);
  auto value = builder.result();
  if (!ok || !value) {
    result.error = builder.error().empty() ? "malformed JSON" : builder.error();
    return result;
  }
  result.value = std::move(value);
  return result;
}

std::string_view kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return "a boolean";
    case Value::Kind::Unsigned: return "an unsigned integer";
    case Value::Kind::Signed: return "a negative integer";
    case Value::Kind::Float: return "a floating-point number";
    case Value::Kind::String: return "a string";
    case Value::Kind::Array: return "a sequence";
    case Value::Kind::Object: return "a map";
  }
  return "a value";
}

BindResult bind_record(const Value& value, std::span<const std::string_view> names,
                       std::string_view record_name) {
  BindResult result;
  RecordBinding binding;
  binding.fields.assign(names.size(), nullptr);
  if (value.kind == Value::Kind::Object) {
    for (const auto& [key, member] : value.members) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (key == names[i]) {
          if (binding.fields[i] != nullptr) {
            result.error = "duplicate field `" + std::string(key) + "`";
            return result;
          }
          binding.fields[i] = &member;
          break;
        }
      }
    }
  } else if (value.kind == Value::Kind::Array) {
    binding.array_form = true;
    binding.array_length = value.items.size();
    if (value.items.size() > names.size()) {
      result.error = "trailing elements: expected " + std::string(record_name) + " with " +
                     std::to_string(names.size()) + " elements";
      return result;
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) binding.fields[i] = &value.items[i];
  } else {
    result.error = "invalid type: " + std::string(kind_name(value.kind)) + ", expected " +
                   std::string(record_name);
    return result;
  }
  result.binding = std::move(binding);
  return result;
}

std::optional<std::string> expect_string(const Value& v, std::string_view key) {
  if (v.kind == Value::Kind::String) return std::nullopt;
  return "invalid type for `" + std::string(key) + "`: " + std::string(kind_name(v.kind)) + ", expected a string";
}

std::optional<std::string> expect_boolean(const Value& v, std::string_view key) {
  if (v.kind == Value::Kind::Boolean) return std::nullopt;
  return "invalid type for `" + std::string(key) + "`: " + std::string(kind_name(v.kind)) + ", expected a boolean";
}

std::optional<std::string> expect_unsigned(const Value& v, std::string_view key, std::uint64_t max) {
  if (v.kind != Value::Kind::Unsigned) {
    return "invalid type for `" + std::string(key) + "`: " + std::string(kind_name(v.kind)) +
           ", expected an unsigned integer";
  }
  if (v.unsigned_value > max) {
    return "invalid value for `" + std::string(key) + "`: " + std::to_string(v.unsigned_value) +
           " is larger than " + std::to_string(max);
  }
  return std::nullopt;
}

}  // namespace parlowick::json
