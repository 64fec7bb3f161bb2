// A command's arguments, read the way the bridge reads a page's message: each reader takes a value
// of its own type only, and the first failed read is the one reported.
#include "commands/args.hpp"

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"

using namespace parlowick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (json::nesting_refusal(text)) return 0;
  const auto args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  const shell::Call call("fuzz", args, "main", nullptr, {});

  std::size_t seen = 0;
  bool all_text = true;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      if (++seen > 16) break;
      commands::Args a(call);
      FUZZ_CHECK(a.text(key).has_value() == value.is_string() && a.ok() == value.is_string());
      commands::Args b(call);
      FUZZ_CHECK(b.boolean(key).has_value() == value.is_boolean() && b.ok() == value.is_boolean());
      commands::Args n(call);
      FUZZ_CHECK(n.number(key).has_value() == value.is_number() && n.ok() == value.is_number());
      commands::Args o(call);
      const auto optional = o.optional_text(key);
      FUZZ_CHECK(optional.has_value() == (value.is_string() || value.is_null()));
      if (!o.ok()) FUZZ_CHECK(!o.failure().empty());
      if (!value.is_string()) all_text = false;
    }
  }

  // All keys in one reader: it fails exactly when one of them is no string, and keeps that first
  // failure however many reads follow.
  commands::Args all(call);
  std::size_t read = 0;
  std::optional<std::string> first_failure;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      if (++read > 16) break;
      (void)all.text(key);
      if (!all.ok() && !first_failure) first_failure = all.failure();
    }
  }
  if (args.is_object()) FUZZ_CHECK(all.ok() == all_text);
  (void)all.boolean("missing");
  if (first_failure) FUZZ_CHECK(all.failure() == *first_failure);
  if (!args.is_object()) FUZZ_CHECK(!all.ok());
  return 0;
}
