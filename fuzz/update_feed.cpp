// The update feed: a feed that reads, written again in object form, reads back the same.
#include "updater/feed.hpp"

#include "fuzz_support.hpp"

using namespace parlowick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto feed = updater::read_feed(fuzz::as_text(data, size));
  if (!feed) {
    FUZZ_CHECK(!feed.error().empty());
    return 0;
  }
  const auto& f = feed.value();
  json::Writer w;
  w.begin_object()
      .field("version", f.version)
      .field("url", f.url)
      .field("size", f.size)
      .field("sha256", f.sha256)
      .field("notes", f.notes)
      .field("silent_args", f.silent_args)
      .end_object();
  const auto again = updater::read_feed(w.str());
  FUZZ_CHECK(again && again.value() == f);
  return 0;
}
