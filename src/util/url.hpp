#pragma once
// URLs with the scheme http or https, parsed the way browsers do (the WHATWG URL rules for the
// special schemes). One parser serves every decision about an address: whether it is trusted, the
// name of a downloaded file, and the request itself, so no two readings of one address can differ.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace parlowick::url {

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded, as serialised
  std::string password;
  std::string host;                   // serialised: a lower-case domain, dotted IPv4, or [IPv6]
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;      // segments, percent-encoded; at least one (possibly empty)
  std::optional<std::string> query;   // without '?'
  std::optional<std::string> fragment;

  std::uint16_t effective_port() const { return port ? *port : (scheme == "https" ? 443 : 80); }
  // "/a/b" followed by "?query" when there is one: what goes on the request line.
  std::string request_target() const;
  std::string path_text() const;
  // The whole URL as the parser writes it; the fragment is left out unless asked for.
  std::string serialize(bool with_fragment = true) const;
  // The host as a name to connect to: an IPv6 address without its brackets.
  std::string connect_host() const;
};

// Parses `input` on its own, or relative to `base` (redirect targets). Any scheme other than
// http and https is refused, as is anything the URL rules reject.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace parlowick::url
