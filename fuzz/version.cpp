// The version order: three versions (the input's lines) are each equal to themselves, every pair
// compares the opposite way round, and the order is transitive.
#include "updater/version.hpp"

#include "fuzz_support.hpp"

using namespace parlowick;
using updater::Order;

namespace {

Order reversed(Order o) {
  if (o == Order::Less) return Order::Greater;
  if (o == Order::Greater) return Order::Less;
  return Order::Equal;
}

bool at_most(Order o) { return o != Order::Greater; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto v = fuzz::split_lines(fuzz::as_text(data, size), 3);
  for (const auto& a : v) {
    FUZZ_CHECK(!updater::parse_version(a).parts.empty());
    FUZZ_CHECK(updater::compare_versions(a, a) == Order::Equal);
  }
  Order o[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) o[i][j] = updater::compare_versions(v[i], v[j]);
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      FUZZ_CHECK(o[i][j] == reversed(o[j][i]));
      for (int k = 0; k < 3; ++k) {
        if (at_most(o[i][j]) && at_most(o[j][k])) FUZZ_CHECK(at_most(o[i][k]));
        if (o[i][j] == Order::Equal && o[j][k] == Order::Equal) FUZZ_CHECK(o[i][k] == Order::Equal);
        if (o[i][j] == Order::Less && at_most(o[j][k])) FUZZ_CHECK(o[i][k] == Order::Less);
      }
    }
  }
  return 0;
}
