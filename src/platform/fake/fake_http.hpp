#pragma once
// An HTTP client that answers from a script: per URL a status, a Location, body chunks exactly as
// given, or a failure. Requests are recorded.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace parlowick::platform::fake {

struct FakeResponse {
  FakeResponse(int status_code = 200, std::optional<std::string> location_header = std::nullopt,
               std::vector<std::string> body_chunks = {}, std::optional<std::string> failure = std::nullopt,
               std::size_t failure_after = 0)
      : status(status_code), location(std::move(location_header)), chunks(std::move(body_chunks)),
        error(std::move(failure)), fail_after(failure_after) {}

  int status = 200;
  std::optional<std::string> location;
  std::vector<std::string> chunks;
  std::optional<std::string> error;  // fails the exchange (before the head, or after `fail_after` chunks)
  std::size_t fail_after = 0;
};

struct FakeHttpScript {
  std::mutex mutex;
  std::map<std::string, FakeResponse> responses;  // by serialised URL, without fragment
  std::vector<std::string> requested;
  std::vector<HttpOptions> options;
  std::size_t chunks_delivered = 0;
};

class FakeHttp final : public Http {
 public:
  explicit FakeHttp(std::shared_ptr<FakeHttpScript> script) : script_(std::move(script)) {}

  Result<HttpEnd> exchange(const url::Url& target, const HttpOptions& options, std::chrono::steady_clock::time_point,
                           const OnHead& on_head, const OnChunk& on_chunk) override {
    FakeResponse r;
    {
      std::lock_guard lock(script_->mutex);
      std::string key = target.serialize(false);
      script_->requested.push_back(key);
      script_->options.push_back(options);
      auto it = script_->responses.find(key);
      if (it == script_->responses.end()) return fail("could not connect to " + key);
      r = it->second;
    }
    if (r.error && r.fail_after == 0) return fail(*r.error);
    if (!on_head(HttpHead{r.status, r.location})) return HttpEnd::Stopped;
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
      if (r.error && i == r.fail_after) return fail(*r.error);
      {
        std::lock_guard lock(script_->mutex);
        ++script_->chunks_delivered;
      }
      const auto& c = r.chunks[i];
      if (!on_chunk(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.data()), c.size())))
        return HttpEnd::Stopped;
    }
    if (r.error) return fail(*r.error);
    return HttpEnd::Complete;
  }

 private:
  std::shared_ptr<FakeHttpScript> script_;
};

}  // namespace parlowick::platform::fake
