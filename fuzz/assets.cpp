// Page requests: any request path is answered by the first of the path, the path with ".html",
// with "/index.html" and the entry document that exists, with that file's bytes and type; and the
// Brotli decoding of stored values refuses what is not one complete stream of the stated length.
#include <array>
#include <string>

#include "fuzz_support.hpp"
#include "shell/assets.hpp"

using namespace parlowick;

namespace {

constexpr std::string_view kHtml = "<!doctype html><p>bar</p>";
constexpr std::string_view kScript = "console.log(1)";
constexpr std::uint8_t kHtmlBrotli[] = {0x1f, 0x18, 0x00, 0xf8, 0x8d, 0x94, 0xa9, 0xeb, 0x53, 0xf3, 0x88, 0xc1, 0xc9,
                                        0x29, 0x9f, 0xb0, 0x92, 0x45, 0x98, 0xc2, 0x40, 0x99, 0x81, 0xf8, 0x03};
constexpr std::uint8_t kScriptBrotli[] = {0x8f, 0x06, 0x80, 0x63, 0x6f, 0x6e, 0x73, 0x6f, 0x6c,
                                          0x65, 0x2e, 0x6c, 0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};

const std::array<shell::Asset, 4> kAssets{{
    {"/index.html", kHtmlBrotli, sizeof kHtmlBrotli, kHtml.size()},
    {"/help/index.html", kHtmlBrotli, sizeof kHtmlBrotli, kHtml.size()},
    {"/assets/app.JS", kScriptBrotli, sizeof kScriptBrotli, kScript.size()},
    // Cut short: decoding must fail.
    {"/assets/broken.css", kScriptBrotli, sizeof kScriptBrotli - 4, kScript.size()},
}};
constexpr std::array<std::string_view, 1> kScriptHashes{"'sha256-AAAA'"};

const shell::AssetTable& table() {
  static const shell::AssetTable t{kAssets, kScriptHashes, {}, shell::brotli_decode, "/index.html"};
  return t;
}

std::string_view expected_bytes(std::string_view key) { return key.ends_with(".html") ? kHtml : kScript; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_lines(fuzz::as_text(data, size), 2);
  const std::string path(parts[0]);

  std::string_view key = "/index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (shell::find_asset(table(), candidate)) {
      key = shell::find_asset(table(), candidate)->key;
      break;
    }
  }
  const auto served = shell::serve_asset(table(), path);
  FUZZ_CHECK(static_cast<bool>(served) == (key != "/assets/broken.css"));
  if (served) {
    const auto& s = served.value();
    FUZZ_CHECK(s.key == key);
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size()) == expected_bytes(key));
    FUZZ_CHECK(s.content_type == shell::content_type_for(key));
    FUZZ_CHECK(s.security_policy.has_value() == key.ends_with(".html"));
  }

  // Any bytes as a stored value; the first two give the length it should decode to.
  const std::string_view stored = parts[1];
  if (stored.size() >= 2) {
    const auto raw_size =
        static_cast<std::size_t>(static_cast<std::uint8_t>(stored[0])) * 256 + static_cast<std::uint8_t>(stored[1]);
    const shell::Asset asset{"/fuzz", reinterpret_cast<const std::uint8_t*>(stored.data()) + 2, stored.size() - 2,
                             raw_size};
    const auto decoded = shell::brotli_decode(asset);
    if (decoded) FUZZ_CHECK(decoded.value().size() == raw_size);
  }
  return 0;
}
