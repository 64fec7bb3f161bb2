// The strict JSON reader: any document it accepts, written again by the program's writer, reads
// back as the same value; a document refused for its depth is never accepted.
#include <array>

#include "fuzz_support.hpp"

using namespace parlowick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc = fuzz::as_text(data, size);
  // A small depth limit as well, so the refusal meets documents the fuzzer can reach.
  for (const std::size_t depth : {json::kMaxDepth, std::size_t{4}}) {
    const auto parsed = json::parse_strict(doc, depth);
    const auto refusal = json::nesting_refusal(doc, depth);
    FUZZ_CHECK(!(refusal && parsed.value));
    FUZZ_CHECK(parsed.value || !parsed.error.empty());
    if (!parsed.value) {
      FUZZ_CHECK(!json::parse_strict(doc, depth, std::array<std::string_view, 1>{"a"}).value);
      continue;
    }

    json::Writer w;
    fuzz::write_value(w, *parsed.value);
    const auto again = json::parse_strict(w.str(), depth);
    FUZZ_CHECK(again.value);
    FUZZ_CHECK(fuzz::same_value(*parsed.value, *again.value));

    static constexpr std::array<std::string_view, 3> kNames = {"a", "b", "c"};
    const auto bound = json::bind_record(*parsed.value, kNames, "Record");
    FUZZ_CHECK(bound.binding || !bound.error.empty());
    if (bound.binding) FUZZ_CHECK(bound.binding->fields.size() == kNames.size());

    // Keeping only some keys changes what is built, never which documents are accepted.
    const auto kept = json::parse_strict(doc, depth, kNames);
    FUZZ_CHECK(kept.value);
  }
  return 0;
}
