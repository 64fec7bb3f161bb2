#include "dictation/helper_message.hpp"

#include <array>

#include "util/json_writer.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace parlowick::dictation {

std::optional<HelperMessage> decode_helper_message(std::string_view line) {
  static constexpr std::array<std::string_view, 5> kNames = {"type", "text", "isFinal", "message", "level"};
  auto parsed = json::parse_strict(line, json::kMaxDepth, kNames);
  if (!parsed.value) return std::nullopt;
  auto bound = json::bind_record(*parsed.value, kNames, "HelperMessage");
  if (!bound.binding) return std::nullopt;
  const auto& b = *bound.binding;
  if (b.array_form && b.array_length != kNames.size()) return std::nullopt;

  const auto present = [](const json::Value* v) { return v != nullptr && !v->is_null(); };
  HelperMessage m;
  const json::Value* type = b.fields[0];
  if (!present(type) || type->kind != json::Value::Kind::String) return std::nullopt;
  m.type = type->text;
  if (const auto* v = b.fields[1]; present(v)) {
    if (v->kind != json::Value::Kind::String) return std::nullopt;
    m.text = v->text;
  }
  if (const auto* v = b.fields[2]; present(v)) {
    if (v->kind != json::Value::Kind::Boolean) return std::nullopt;
    m.is_final = v->boolean;
  }
  if (const auto* v = b.fields[3]; present(v)) {
    if (v->kind != json::Value::Kind::String) return std::nullopt;
    m.message = v->text;
  }
  if (const auto* v = b.fields[4]; present(v)) {
    // Digits only: no sign, fraction or exponent (1.0 too), at most 32 bits.
    if (v->kind != json::Value::Kind::Unsigned || v->unsigned_value > 0xFFFFFFFFull) return std::nullopt;
    m.level = static_cast<std::uint32_t>(v->unsigned_value);
  }
  return m;
}

HelperEffect effect_of(const HelperMessage& m) {
  HelperEffect e;
  if (m.type == "ready") {
    e.signal = Ready{};
  } else if (m.type == "listening") {
    e.signal = Listening{};
  } else if (m.type == "stopped") {
    e.signal = Stopped{};
  } else if (m.type == "level") {
    e.event = kLevelEvent;
    e.payload = std::to_string(m.level.value_or(0));
  } else if (m.type == "speech") {
    if (m.text && !text::is_blank(*m.text)) {
      e.event = "native-speech";
      json::Writer w;
      w.begin_object().field("text", *m.text).field("isFinal", m.is_final.value_or(false)).end_object();
      e.payload = w.take();
    }
  } else if (m.type == "notice") {
    if (m.message) {
      e.event = "native-speech-notice";
      e.payload = json::quote(*m.message);
    }
  } else if (m.type == "error") {
    std::string t = m.message ? *m.message : std::string(kHelperStopped);
    e.event = "native-speech-error";
    e.payload = json::quote(t);
    e.signal = HelperError{std::move(t)};
  }
  return e;
}

}  // namespace parlowick::dictation
