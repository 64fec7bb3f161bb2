#include "platform/http.hpp"

namespace parlowick::platform {

namespace {
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
}  // namespace

Result<HttpEnd> http_get(Http& http, const url::Url& target, const HttpOptions& options,
                         const std::function<bool(int status)>& on_status, const OnChunk& on_chunk) {
  auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  url::Url current = target;
  for (int hops = 0;; ++hops) {
    std::optional<std::string> next;
    bool final_seen = false;
    auto head = [&](const HttpHead& h) {
      if (is_redirect(h.status) && h.location) {
        next = h.location;
        return false;  // the redirect's own body is not wanted
      }
      final_seen = true;
      return on_status(h.status);
    };
    auto chunk = [&](std::span<const std::uint8_t> bytes) { return final_seen ? on_chunk(bytes) : false; };
    auto end = http.exchange(current, options, deadline, head, chunk);
    if (!next) return end;  // a final response (or a failure before one)
    if (hops >= options.max_redirects) return fail("too many redirects");
    auto resolved = url::parse(*next, &current);
    if (!resolved) return fail("bad redirect address: " + resolved.error());
    if (current.scheme == "https" && resolved->scheme != "https") return fail("redirect from https to http refused");
    current = std::move(resolved).value();
  }
}

}  // namespace parlowick::platform
