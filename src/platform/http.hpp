#pragma once
// HTTP GET as the updater needs it: a parsed URL in, the status before the body, the body as a
// stream of chunks that the caller may stop at any point. Redirects are followed here, in portable
// code, so that every hop is read by our own URL parser and held to one policy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/url.hpp"

namespace parlowick::platform {

struct HttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{8000};
  // Bounds the whole request, every redirect included, until the last byte of the body.
  std::chrono::milliseconds total_timeout{8000};
  int max_redirects = 10;
  // Certificate authorities to trust instead of the built-in set (tests bring their own).
  std::optional<std::filesystem::path> ca_file;
};

struct HttpHead {
  int status = 0;
  std::optional<std::string> location;  // the Location header, as sent
};

// true: go on; false: stop (the rest is not read).
using OnHead = std::function<bool(const HttpHead&)>;
using OnChunk = std::function<bool(std::span<const std::uint8_t>)>;

enum class HttpEnd { Complete, Stopped };

// How every client's failure text begins when the connect limit or the total limit ran out.
inline constexpr std::string_view kHttpTimedOut = "Timeout was reached";

// One request and response, no redirects: the platform's part.
class Http {
 public:
  virtual ~Http() = default;
  virtual Result<HttpEnd> exchange(const url::Url& target, const HttpOptions& options,
                                   std::chrono::steady_clock::time_point deadline, const OnHead& on_head,
                                   const OnChunk& on_chunk) = 0;
};

// libcurl on Linux, WinHTTP on Windows.
std::unique_ptr<Http> make_http();

// GET with redirects: 301, 302, 303, 307 and 308 with a Location are followed, http and https
// only, never from https down to http, at most `max_redirects` times. `on_status` sees the final
// status (false stops before the body); `on_chunk` sees the body of the final response.
Result<HttpEnd> http_get(Http& http, const url::Url& target, const HttpOptions& options,
                         const std::function<bool(int status)>& on_status, const OnChunk& on_chunk);

}  // namespace parlowick::platform
