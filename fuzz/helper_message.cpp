// The dictation helper's lines: a decoded message, written again in object form, decodes to the
// same message, and whatever a message sends on to the page is valid JSON.
#include "dictation/helper_message.hpp"

#include "fuzz_support.hpp"

using namespace parlowick;

namespace {

bool same(const dictation::HelperMessage& a, const dictation::HelperMessage& b) {
  return a.type == b.type && a.text == b.text && a.is_final == b.is_final && a.message == b.message &&
         a.level == b.level;
}

std::string write(const dictation::HelperMessage& m) {
  json::Writer w;
  w.begin_object().field("type", m.type);
  if (m.text) w.field("text", *m.text);
  if (m.is_final) w.field("isFinal", *m.is_final);
  if (m.message) w.field("message", *m.message);
  if (m.level) w.field("level", *m.level);
  w.end_object();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = dictation::decode_helper_message(fuzz::as_text(data, size));
  if (!message) return 0;
  const auto again = dictation::decode_helper_message(write(*message));
  FUZZ_CHECK(again && same(*message, *again));

  const auto effect = dictation::effect_of(*message);
  if (!effect.event.empty()) FUZZ_CHECK(json::parse_strict(effect.payload).value);
  return 0;
}
