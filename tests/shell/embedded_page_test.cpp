// The build step's output: every file of a page folder, compressed, with its script hashes.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/assets.hpp"

namespace parlowick::shell {
const AssetTable& fixture_page();
}

namespace parlowick::shell {
namespace {

namespace fs = std::filesystem;
const fs::path kFolder = PARLOWICK_FIXTURE_PAGE;

std::vector<std::uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_source(const std::vector<std::uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(EmbeddedPage, EveryFileServesByteExact) {
  const auto& table = fixture_page();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kFolder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/";
    key += fs::relative(entry.path(), kFolder).generic_string();
    SCOPED_TRACE(key);
    const Asset* asset = find_asset(table, key);
    ASSERT_NE(asset, nullptr);
    auto served = serve_asset(table, key);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, key);
    EXPECT_EQ(served->bytes, read(entry.path()));
  }
  EXPECT_EQ(table.assets.size(), files);
}

TEST(EmbeddedPage, TextIsStoredCompressed) {
  // Already-compressed fonts stay about their size; repetitive text shrinks.
  const Asset* font = find_asset(fixture_page(), "/assets/font-Ab.woff2");
  ASSERT_NE(font, nullptr);
  EXPECT_LE(font->size, font->raw_size + 16);
  const Asset* html = find_asset(fixture_page(), "/index.html");
  ASSERT_NE(html, nullptr);
  EXPECT_LT(html->size, html->raw_size);
}

TEST(EmbeddedPage, PolicyListsEachScriptByItsDigest) {
  auto served = serve_asset(fixture_page(), "/");
  ASSERT_TRUE(served);
  ASSERT_TRUE(served->security_policy);
  const std::string& policy = *served->security_policy;
  for (const char* script : {"assets/main-T3st.js", "assets/lazy-Xy.js"}) {
    SCOPED_TRACE(script);
    auto bytes = read(kFolder / script);
    EXPECT_NE(policy.find(sha256_source(bytes)), std::string::npos);
    // One byte changed after the build: that digest is not listed.
    bytes[0] ^= 1;
    EXPECT_EQ(policy.find(sha256_source(bytes)), std::string::npos);
  }
  // The inline script of the entry document is hashed too; the style sheet is not.
  const std::string inline_script = "window.inlineRan = true;";
  EXPECT_NE(policy.find(sha256_source({inline_script.begin(), inline_script.end()})), std::string::npos);
  EXPECT_EQ(policy.find(sha256_source(read(kFolder / "assets/index-Cs.css"))), std::string::npos);
  EXPECT_EQ(fixture_page().script_hashes.size(), 2u);
  EXPECT_TRUE(policy.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-"));
  EXPECT_TRUE(policy.ends_with("; media-src 'self' blob:; connect-src 'self' ipc:"));
}

}  // namespace
}  // namespace parlowick::shell
