#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/http.hpp"
#include "util/text.hpp"

namespace parlowick::platform {
namespace {

struct Exchange {
  const OnHead* on_head = nullptr;
  const OnChunk* on_chunk = nullptr;
  CURL* curl = nullptr;
  std::optional<std::string> location;
  bool head_done = false;
  bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (x.head_done) return n;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (text::ascii_istarts_with(line, "HTTP/")) {
    x.location.reset();  // a new response head (after an interim 1xx)
    return n;
  }
  if (text::ascii_istarts_with(line, "location:")) {
    std::string_view v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    x.location = std::string(v);
    return n;
  }
  if (!line.empty()) return n;
  long status = 0;
  curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return n;
  x.head_done = true;
  if (!(*x.on_head)(HttpHead{static_cast<int>(status), x.location})) {
    x.stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (!x.head_done || x.stopped) return 0;
  if (!(*x.on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
    x.stopped = true;
    return 0;
  }
  return n;
}

class CurlHttp final : public Http {
 public:
  CurlHttp() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpEnd> exchange(const url::Url& target, const HttpOptions& options,
                           std::chrono::steady_clock::time_point deadline, const OnHead& on_head,
                           const OnChunk& on_chunk) override {
    using namespace std::chrono;
    auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (remaining.count() <= 0) return fail(std::string(kHttpTimedOut));

    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("the HTTP client could not be started");
    Exchange x;
    x.on_head = &on_head;
    x.on_chunk = &on_chunk;
    x.curl = curl;
    char error[CURL_ERROR_SIZE] = {};
    // The address curl sees is our parser's own serialisation of the URL that was judged.
    std::string address = target.serialize(false);
    auto connect = std::min(options.connect_timeout, remaining);
    CURLcode set = CURLE_OK;
    auto opt = [&](CURLoption o, auto v) {
      if (set == CURLE_OK) set = curl_easy_setopt(curl, o, v);
    };
    opt(CURLOPT_URL, address.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_USERAGENT, options.user_agent.c_str());
    opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    std::string ca = options.ca_file ? options.ca_file->string() : std::string();
    if (options.ca_file) opt(CURLOPT_CAINFO, ca.c_str());
    opt(CURLOPT_HEADERFUNCTION, on_header);
    opt(CURLOPT_HEADERDATA, &x);
    opt(CURLOPT_WRITEFUNCTION, on_body);
    opt(CURLOPT_WRITEDATA, &x);
    opt(CURLOPT_ERRORBUFFER, error);
    if (set != CURLE_OK) {
      curl_easy_cleanup(curl);
      return fail(std::string("the HTTP client could not be set up: ") + curl_easy_strerror(set));
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (x.stopped) return HttpEnd::Stopped;
    if (rc != CURLE_OK) {
      std::string text = rc == CURLE_OPERATION_TIMEDOUT ? std::string(kHttpTimedOut) : curl_easy_strerror(rc);
      if (error[0] != '\0') text += std::string(": ") + error;
      return fail(text);
    }
    if (!x.head_done) return fail("the response had no head");
    return HttpEnd::Complete;
  }
};

}  // namespace

std::unique_ptr<Http> make_http() { return std::make_unique<CurlHttp>(); }

}  // namespace parlowick::platform
