#pragma once
// The update feed `latest.json` as the program reads it.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace parlowick::updater {

struct Feed {
  std::string version;
  std::string url;
  std::uint64_t size = 0;  // 0: not given
  std::string sha256;
  std::string notes;
  std::string silent_args;

  friend bool operator==(const Feed&, const Feed&) = default;
};

// The whole response body to one Feed, in object or array form; the failure carries a
// one-line description for diagnostics.
Result<Feed> read_feed(std::string_view body);

// The feed record as the release step publishes it, in object form; read_feed reads it back
// unchanged.
std::string write_feed(const Feed& feed);

}  // namespace parlowick::updater
