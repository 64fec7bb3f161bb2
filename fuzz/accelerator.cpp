// The accelerator parser: letter case never matters, and one more modifier in front only adds it.
#include "shell/accelerator.hpp"

#include "fuzz_support.hpp"

using namespace parlowick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto acc = shell::parse_accelerator(text);

  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto acc_lower = shell::parse_accelerator(lower);
  FUZZ_CHECK(static_cast<bool>(acc) == static_cast<bool>(acc_lower));
  if (!acc) {
    FUZZ_CHECK(!acc.error().empty());
    return 0;
  }
  FUZZ_CHECK(acc.value() == acc_lower.value());
  FUZZ_CHECK(!acc.value().keysym.empty());

  const auto with_alt = shell::parse_accelerator("Alt+" + std::string(text));
  FUZZ_CHECK(with_alt);
  auto expected = acc.value();
  expected.alt = true;
  FUZZ_CHECK(with_alt.value() == expected);
  return 0;
}
