#pragma once
// The page's files, compiled into the program compressed, and how a page request is answered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace parlowick::shell {

struct Asset {
  std::string_view key;                // the file's path in the page's build output, with a leading "/"
  const std::uint8_t* data = nullptr;  // compressed bytes
  std::size_t size = 0;
  std::size_t raw_size = 0;  // bytes once decompressed
};

struct PageHashes {
  std::string_view key;                      // an HTML page
  std::span<const std::string_view> hashes;  // its inline scripts, "'sha256-...'"
};

// Turns one stored value back into the file's bytes.
using AssetDecoder = Result<std::vector<std::uint8_t>> (*)(const Asset&);

struct AssetTable {
  std::span<const Asset> assets;
  // One "'sha256-<base64>'" per script file of the build.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
  AssetDecoder decode = nullptr;
  std::string_view entry = "/index.html";
};

struct ServedAsset {
  std::string key;  // the asset that answered
  std::vector<std::uint8_t> bytes;
  std::string content_type;
  std::optional<std::string> security_policy;  // HTML answers only
};

// The stored value for exactly this key (byte for byte), or none.
const Asset* find_asset(const AssetTable& table, std::string_view key);

// The policy for one HTML page: the configured policy with the build's script hashes and the
// page's own inline-script hashes added to "script-src".
std::string security_policy_for(const AssetTable& table, std::string_view page_key);

// Answers a request path: the path itself, then with ".html", then with "/index.html", then the
// entry document. Decompresses the value anew on each call. Fails only when nothing answers or a
// stored value does not decode.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// A content type from the file name.
std::string content_type_for(std::string_view key);

// A stored value that is the file itself.
Result<std::vector<std::uint8_t>> stored_asset(const Asset& asset);

// Decodes a stored value that is one Brotli stream; available where libbrotli is.
Result<std::vector<std::uint8_t>> brotli_decode(const Asset& asset);

// The page compiled into this program; empty where the window is not built.
const AssetTable& embedded_page();

}  // namespace parlowick::shell
