#include "shell/assets.hpp"

#include <array>
#include <utility>

#include "shell/config.hpp"

namespace parlowick::shell {

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  for (const auto& asset : table.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::string security_policy_for(const AssetTable& table, std::string_view page_key) {
  std::string extra;
  for (auto hash : table.script_hashes) {
    extra += ' ';
    extra += hash;
  }
  for (const auto& page : table.page_hashes) {
    if (page.key != page_key) continue;
    for (auto hash : page.hashes) {
      extra += ' ';
      extra += hash;
    }
  }
  std::string policy(kSecurityPolicy);
  constexpr std::string_view kScriptSrc = "script-src 'self'";
  const auto at = policy.find(kScriptSrc);
  if (at != std::string::npos) policy.insert(at + kScriptSrc.size(), extra);
  return policy;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},        {".htm", "text/html"},    {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},     {".json", "application/json"},
      {".map", "application/json"},  {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},     {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},  {".ico", "image/x-icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  }};
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (auto& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return std::string(type);
    }
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  const std::string request(path);
  const Asset* found = find_asset(table, request);
  if (!found) found = find_asset(table, request + ".html");
  if (!found) found = find_asset(table, request + "/index.html");
  if (!found) found = find_asset(table, table.entry);
  if (!found) return fail("the page has no entry document " + std::string(table.entry));
  if (!table.decode) return fail("the page's assets cannot be decoded in this build");
  auto bytes = table.decode(*found);
  if (!bytes) return fail("the page asset " + std::string(found->key) + " is damaged: " + bytes.error());
  ServedAsset served{std::string(found->key), std::move(bytes).value(), content_type_for(found->key), std::nullopt};
  if (served.key.ends_with(".html")) served.security_policy = security_policy_for(table, served.key);
  return served;
}

Result<std::vector<std::uint8_t>> stored_asset(const Asset& asset) {
  if (asset.data == nullptr) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(asset.data, asset.data + asset.size);
}

}  // namespace parlowick::shell
