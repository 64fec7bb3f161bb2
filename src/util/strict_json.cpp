#include "util/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace parlowick::json {
namespace {

std::string depth_error(std::size_t max_depth) {
  return "the document nests deeper than " + std::to_string(max_depth) + " levels";
}

// Whether `token` is a whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i - from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == token.size();
}

// Whether a valid JSON number is too large for a double (a too small one just becomes 0).
bool overflows_double(std::string_view token) {
  double value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  (void)end;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: the decimal exponent of the first significant digit tells which.
  const std::size_t e = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const long long place =
      first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
  return exponent + place >= 0;
}

// Numbers beyond a double stop nlohmann's parser, though they are valid JSON. Each one is found
// here (by its place among the document's numbers) and blanked to `0` and spaces, which keeps
// every offset, so the parser goes on and the value keeps its literal.
struct Overflows {
  std::vector<std::pair<std::size_t, std::string>> literals;  // number index, literal
  std::string blanked;                                        // the document to parse, if any
};

Overflows find_overflows(std::string_view document) {
  Overflows found;
  std::size_t number_index = 0;
  for (std::size_t i = 0; i < document.size();) {
    const char c = document[i];
    if (c == '"') {
      for (++i; i < document.size() && document[i] != '"'; ++i) {
        if (document[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t end = std::min(document.find_first_not_of("0123456789+-.eE", i), document.size());
    const std::string_view token = document.substr(i, end - i);
    if (is_json_number(token) && overflows_double(token)) {
      if (found.blanked.empty()) found.blanked.assign(document);
      found.blanked.replace(i, token.size(), "0" + std::string(token.size() - 1, ' '));
      found.literals.emplace_back(number_index, std::string(token));
    }
    ++number_index;
    i = end;
  }
  return found;
}

// Builds a Value tree from nlohmann's SAX events, keeping number kinds and duplicate members.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(std::size_t max_depth, std::span<const std::string_view> kept_keys,
          std::vector<std::pair<std::size_t, std::string>> overflows)
      : max_depth_(max_depth), kept_keys_(kept_keys), overflows_(std::move(overflows)) {}

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value value;
    value.kind = Value::Kind::Boolean;
    value.boolean = v;
    return put(std::move(value));
  }
  bool number_integer(number_integer_t v) override {
    if (auto wide = overflowed()) return put(std::move(*wide));
    Value value;
    value.kind = Value::Kind::Signed;
    value.signed_value = v;
    return put(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (auto wide = overflowed()) return put(std::move(*wide));
    Value value;
    value.kind = Value::Kind::Unsigned;
    value.unsigned_value = v;
    return put(std::move(value));
  }
  bool number_float(number_float_t, const string_t& literal) override {
    if (auto wide = overflowed()) return put(std::move(*wide));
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
    if (skip_depth_ > 0) return true;
    skip_next_ = !kept_keys_.empty() && std::find(kept_keys_.begin(), kept_keys_.end(), k) == kept_keys_.end();
    if (!skip_next_) pending_key_ = std::move(k);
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
  // The value in place of the next number when that one is beyond a double.
  std::optional<Value> overflowed() {
    const std::size_t index = numbers_++;
    if (next_overflow_ == overflows_.size() || overflows_[next_overflow_].first != index) return std::nullopt;
    Value value;
    value.kind = Value::Kind::Float;
    value.text = std::move(overflows_[next_overflow_++].second);
    return value;
  }

  bool put(Value value) {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.kind == Value::Kind::Object) {
      parent.members.push_back(Member{std::move(pending_key_), std::move(value)});
    } else {
      parent.items.push_back(std::move(value));
    }
    return true;
  }

  bool open(Value::Kind kind) {
    if (stack_.size() + skip_depth_ >= max_depth_) {
      error_ = depth_error(max_depth_);
      return false;
    }
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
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
        parent.members.push_back(Member{std::move(pending_key_), std::move(fresh)});
        slot = &parent.members.back().value;
      } else {
        parent.items.push_back(std::move(fresh));
        slot = &parent.items.back();
      }
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::size_t max_depth_;
  std::span<const std::string_view> kept_keys_;
  std::vector<std::pair<std::size_t, std::string>> overflows_;
  std::size_t next_overflow_ = 0;
  std::size_t numbers_ = 0;
  // Inside a value under an unknown key: its depth, or whether the next value is one.
  std::size_t skip_depth_ = 0;
  bool skip_next_ = false;
  Value root_;
  // Pointers into the tree: stable, since only the innermost open container ever grows.
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::string error_;
  bool done_ = false;
};

// Follows only the depth, building nothing.
class DepthProbe final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DepthProbe(std::size_t max_depth) : max_depth_(max_depth) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }
  bool too_deep = false;

 private:
  bool open() {
    if (depth_ >= max_depth_) {
      too_deep = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> nesting_refusal(std::string_view document, std::size_t max_depth) {
  DepthProbe probe(max_depth);
  (void)nlohmann::json::sax_parse(document.begin(), document.end(), &probe, nlohmann::json::input_format_t::json, true,
                                  false);
  if (probe.too_deep) return depth_error(max_depth);
  return std::nullopt;
}

ParseResult parse_strict(std::string_view document, std::size_t max_depth,
                         std::span<const std::string_view> kept_keys) {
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
  Overflows overflows = find_overflows(document);
  if (!overflows.blanked.empty()) document = overflows.blanked;
  Builder builder(max_depth, kept_keys, std::move(overflows.literals));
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
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return "a boolean";
    case Value::Kind::Unsigned:
      return "an unsigned integer";
    case Value::Kind::Signed:
      return "a negative integer";
    case Value::Kind::Float:
      return "a floating-point number";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::Array:
      return "a sequence";
    case Value::Kind::Object:
      return "a map";
  }
  return "a value";
}

BindResult bind_record(const Value& value, std::span<const std::string_view> names, std::string_view record_name) {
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
    result.error = "invalid type: " + std::string(kind_name(value.kind)) + ", expected " + std::string(record_name);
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
    return "invalid value for `" + std::string(key) + "`: " + std::to_string(v.unsigned_value) + " is larger than " +
           std::to_string(max);
  }
  return std::nullopt;
}

}  // namespace parlowick::json
