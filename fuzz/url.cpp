// The URL parser: a URL's serialisation parses to the same serialisation, on its own and
// resolved against a base (the input's first line), as redirects are.
#include "util/url.hpp"

#include "fuzz_support.hpp"

using namespace parlowick;

namespace {

void check_stable(const url::Url& u) {
  const std::string text = u.serialize();
  const auto again = url::parse(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again.value().serialize() == text);
  FUZZ_CHECK(again.value().effective_port() == u.effective_port());
  FUZZ_CHECK(!u.path.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto whole = url::parse(text)) check_stable(whole.value());

  const auto parts = fuzz::split_lines(text, 2);
  const auto base = url::parse(parts[0]);
  if (!base) return 0;
  check_stable(base.value());
  if (const auto relative = url::parse(parts[1], &base.value())) check_stable(relative.value());
  return 0;
}
