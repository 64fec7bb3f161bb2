#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/config.hpp"

namespace parlowick::shell {
namespace {

// A table whose values are stored as they are, so that lookup and policy are tested apart from
// the compression.
Result<std::vector<std::uint8_t>> stored_as_is(const Asset& asset) {
  return std::vector<std::uint8_t>(asset.data, asset.data + asset.size);
}

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

constexpr std::string_view kIndex = "<!doctype html><title>entry</title>";
constexpr std::string_view kAbout = "<!doctype html><title>about</title>";
constexpr std::string_view kDocs = "<!doctype html><title>docs</title>";
constexpr std::string_view kCss = "body{margin:0}";
constexpr std::string_view kJs = "console.log(1)";

const Asset kAssets[] = {
    {"/index.html", bytes(kIndex), kIndex.size(), kIndex.size()},
    {"/about.html", bytes(kAbout), kAbout.size(), kAbout.size()},
    {"/docs/index.html", bytes(kDocs), kDocs.size(), kDocs.size()},
    {"/assets/index-DKUWomgQ.css", bytes(kCss), kCss.size(), kCss.size()},
    {"/assets/index-DTHLbKfY.js", bytes(kJs), kJs.size(), kJs.size()},
};
const std::string_view kScripts[] = {"'sha256-AAAA'", "'sha256-BBBB'", "'sha256-CCCC'"};
const std::string_view kAboutInline[] = {"'sha256-INLINE'"};
const PageHashes kPages[] = {
    {"/index.html", {}},
    {"/about.html", kAboutInline},
};

AssetTable table() { return AssetTable{kAssets, kScripts, kPages, &stored_as_is, "/index.html"}; }

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Assets, LookupIsExact) {
  const auto t = table();
  EXPECT_NE(find_asset(t, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/Index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/index.html "), nullptr);
  EXPECT_EQ(find_asset(t, "/assets/index-dkuwomgq.css"), nullptr);
}

struct ServeCase {
  const char* path;
  const char* key;
};

TEST(Assets, RequestFallsThroughToTheEntryDocument) {
  const ServeCase cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},  // ".html" added
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},     // "/index.html" added
      {"/nothing/here", "/index.html"},  // names no asset
      {"/ABOUT", "/index.html"},         // letter case differs
      {"/assets/index-DKUWomgQ.css", "/assets/index-DKUWomgQ.css"},
      {"", "/index.html"},
  };
  const auto t = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = serve_asset(t, c.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, c.key);
  }
}

TEST(Assets, HtmlCarriesThePolicyWithScriptHashes) {
  auto served = serve_asset(table(), "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(text(served->bytes), kIndex);
  EXPECT_EQ(served->content_type, "text/html");
  EXPECT_EQ(served->security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' "
            "'sha256-CCCC'; media-src 'self' blob:; connect-src 'self' ipc:");
}

TEST(Assets, PageInlineHashesFollowTheBuildHashes) {
  auto served = serve_asset(table(), "/about");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' "
            "'sha256-CCCC' 'sha256-INLINE'; media-src 'self' blob:; connect-src 'self' ipc:");
}

TEST(Assets, OtherFilesHaveNoPolicy) {
  auto css = serve_asset(table(), "/assets/index-DKUWomgQ.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(text(css->bytes), kCss);
  EXPECT_EQ(css->content_type, "text/css");
  EXPECT_FALSE(css->security_policy);
  auto js = serve_asset(table(), "/assets/index-DTHLbKfY.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_FALSE(js->security_policy);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("/assets/InterVariable-DiVDrmQJ.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/a/b.SVG"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/dir.js/file"), "application/octet-stream");
}

TEST(Assets, MissingEntryOrDamagedValueFails) {
  auto t = table();
  t.entry = "/missing.html";
  EXPECT_FALSE(serve_asset(t, "/nowhere"));
  EXPECT_TRUE(serve_asset(t, "/about"));  // found before the entry is needed

  auto damaged = table();
  damaged.decode = [](const Asset&) -> Result<std::vector<std::uint8_t>> { return fail("bad stream"); };
  auto served = serve_asset(damaged, "/");
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("bad stream"), std::string::npos);
}

}  // namespace
}  // namespace parlowick::shell
