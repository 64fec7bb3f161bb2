// The updater's rules that need no network: the feed reader, version order, URL parsing and
// trust, installer names, the progress throttle, placement and the helper script's text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "updater/download.hpp"
#include "updater/feed.hpp"
#include "updater/handover.hpp"
#include "updater/prompt.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"
#include "util/url.hpp"

namespace parlowick::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- Feed ----

Feed only_version(std::string v) {
  Feed f;
  f.version = std::move(v);
  return f;
}

TEST(ReadFeed, AcceptedDocuments) {
  const Feed full{"1.3.0", "https://h/s.exe", 12, "ab", "notes", "/quiet"};
  struct Row {
    std::string body;
    Feed expected;
  };
  const Row rows[] = {
      {R"({"version":"1.3.0"})", only_version("1.3.0")},
      {R"({"version":"1.3.0","url":"https://h/s.exe","size":12,"sha256":"ab","notes":"notes","silent_args":"/quiet"})",
       full},
      {R"({"silent_args":"/quiet","notes":"notes","sha256":"ab","size":12,"url":"https://h/s.exe","version":"1.3.0"})",
       full},
      {R"(["1.3.0","https://h/s.exe",12,"ab","notes","/quiet"])", full},
      {R"(["1.3.0"])", only_version("1.3.0")},
      {R"(["1.3.0","https://h/s.exe",12])", Feed{"1.3.0", "https://h/s.exe", 12, "", "", ""}},
      {R"({"version":"1","size":18446744073709551615})", Feed{"1", "", UINT64_MAX, "", "", ""}},
      {R"({"version":"1","size":0})", only_version("1")},
      {R"({"version":""})", only_version("")},
      {R"({"version":"   "})", only_version("   ")},
      {R"({"\u0076ersion":"2"})", only_version("2")},
      {R"({"version":"2","x":{"a":[1,{"b":[null,true,{"c":-1.5e3}]}]},"x":[]})", only_version("2")},
      {" \t\r\n{\"version\":\"2\"}\n\t ", only_version("2")},
      {R"({"version":" 1.3.0 ","notes":"a\nb \u00e9"})", Feed{" 1.3.0 ", "", 0, "", "a\nb \xC3\xA9", ""}},
  };
  for (const auto& row : rows) {
    auto feed = read_feed(row.body);
    ASSERT_TRUE(feed) << row.body << ": " << feed.error();
    EXPECT_EQ(*feed, row.expected) << row.body;
  }
}

// The release step's record reads back as it was written, quotes, line breaks and all.
TEST(WriteFeed, ReadsBackUnchanged) {
  const Feed rows[] = {
      {"1.2.2", "https://h/Parlowick-1.2.2-setup.exe", 123456, std::string(64, 'a'), "Fixes.\n\"Quoted\" \xC3\xA9",
       "/S"},
      only_version("1.3.0"),
      {"2", "", UINT64_MAX, "", "", ""},
  };
  for (const auto& feed : rows) {
    const std::string body = write_feed(feed);
    auto back = read_feed(body);
    ASSERT_TRUE(back) << body << ": " << back.error();
    EXPECT_EQ(*back, feed) << body;
  }
  EXPECT_EQ(write_feed(Feed{"1", "u", 3, "ab", "n", "/S"}),
            R"({"version":"1","url":"u","size":3,"sha256":"ab","notes":"n","silent_args":"/S"})");
}

TEST(ReadFeed, RefusedDocuments) {
  const std::string rows[] = {
      "",
      "  \n ",
      "\xEF\xBB\xBF{\"version\":\"1\"}",
      "{\"version\":\"1\"}{\"version\":\"1\"}",
      "{\"version\":\"1\"},",
      std::string("{\"version\":\"1\"}\0", 16),
      "{\"version\":\"1\",}",
      "[]",
      R"(["1","u",1,"s","n","a","extra"])",
      R"(["1","u",1,"s","n","a",])",
      R"({"version":"1","notes":null})",
      R"({"version":"1","silent_args":null})",
      R"({"version":"1","url":null})",
      R"(["1","u",1,"s",null])",
      R"({"version":1})",
      R"({"version":null})",
      R"({"version":"1","size":"12"})",
      R"({"version":"1","size":-1})",
      R"({"version":"1","size":-0})",
      R"({"version":"1","size":1.0})",
      R"({"version":"1","size":1.5})",
      R"({"version":"1","size":1e3})",
      R"({"version":"1","size":012})",
      R"({"version":"1","size":18446744073709551616})",
      R"({"Version":"1"})",
      R"({" version":"1"})",
      R"({"version":"1","x":[1,}]})",
      R"({"version":"1","url":"a","url":"a"})",
      R"({"version":"1","size":1,"size":1})",
      R"({"version":"1","version":"1"})",
      "{\"version\":\"\xFF\"}",
      R"({"version":"\ud800"})",
      "{\"version\":\"a\x01\"}",
      "{'version':'1'}",
      R"({"version":"1"} // comment)",
      "null",
      "\"1.3.0\"",
      "42",
      "true",
      R"({"version":"1" "url":"a"})",
      R"({"version":"1")",
  };
  for (const auto& body : rows) {
    auto feed = read_feed(body);
    EXPECT_FALSE(feed) << "accepted: " << body;
  }
}

std::string nested(std::size_t levels, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"k":)" : "[";
  text += "1";
  text.append(levels, objects ? '}' : ']');
  return text;
}

TEST(ReadFeed, DeepDocumentsAreRefusedAndUnknownValuesMayBeAnyJson) {
  const std::string deep = "nests deeper than 1000 levels";
  const struct {
    std::string body;
    std::string error;  // empty: read as version 1
  } rows[] = {
      {nested(60000, false), deep},
      {nested(60000, true), deep},
      {R"({"version":"1","x":)" + nested(60000, false) + "}", deep},
      {R"({"version":"1","x":)" + nested(60000, true) + "}", deep},
      {R"({"version":"1","x":)" + nested(500, false) + "}", ""},
      {R"({"version":"1","x":1e400})", ""},
      {R"({"x":-1e400,"version":"1","y":{"z":[1e309]}})", ""},
      {R"({"version":"1","size":1e400})", "size"},
      {R"({"version":"1","size":-1e400})", "size"},
      {R"(["1","u",1e309])", "size"},
  };
  for (const auto& row : rows) {
    auto feed = read_feed(row.body);
    if (row.error.empty()) {
      ASSERT_TRUE(feed) << row.body << ": " << feed.error();
      EXPECT_EQ(*feed, only_version("1"));
    } else {
      ASSERT_FALSE(feed) << row.body.substr(0, 40);
      EXPECT_THAT(feed.error(), HasSubstr(row.error));
    }
  }
}

TEST(ReadFeed, DescriptionsNameTheRecord) {
  EXPECT_THAT(read_feed("null").error(), HasSubstr("struct Feed"));
  EXPECT_THAT(read_feed("[]").error(), HasSubstr("struct Feed with 6 elements"));
  EXPECT_THAT(read_feed(R"({"url":"a","url":"b","version":"1"})").error(), HasSubstr("url"));
  EXPECT_THAT(read_feed(R"({"url":"a"})").error(), HasSubstr("version"));
}

// ---- Versions ----

TEST(Versions, ParseTable) {
  const std::string nines(20, '9');
  struct Row {
    std::string text;
    std::vector<std::uint64_t> parts;
    bool suffix;
  };
  const Row rows[] = {
      {"1.2.3", {1, 2, 3}, false},
      {"v1.2", {1, 2}, false},
      {"  V1.2 ", {1, 2}, false},
      {"vV1.2", {1, 2}, false},
      {"\xC2\xA0"
       "1.2\t",
       {1, 2},
       false},
      {"", {0}, false},
      {"v", {0}, false},
      {"abc", {0}, true},
      {"1..2", {1, 0, 2}, false},
      {".5", {0, 5}, false},
      {"1.2.3.", {1, 2, 3, 0}, false},
      {"007.01", {7, 1}, false},
      {"1.2.3-beta", {1, 2, 3}, true},
      {"1.2.3 beta", {1, 2, 3}, true},
      {"1.2+build.5", {1, 2}, true},
      {"1.-2", {1, 0}, true},
      {"v 1.2", {0}, true},
      {"\xEF\xBC\x91.2", {0}, true},  // full-width digit one
      {nines, {0}, false},
      {"18446744073709551615", {UINT64_MAX}, false},
      {"18446744073709551616", {0}, false},
  };
  for (const auto& row : rows) {
    auto v = parse_version(row.text);
    EXPECT_EQ(v.parts, row.parts) << "[" << row.text << "]";
    EXPECT_EQ(v.has_suffix, row.suffix) << "[" << row.text << "]";
  }
}

TEST(Versions, CompareTable) {
  const std::string nines(20, '9');
  struct Row {
    std::string a, b;
    Order order;
  };
  const Row rows[] = {
      {"1.3.0", "1.2.2", Order::Greater},
      {"1.2.2", "1.2.2", Order::Equal},
      {"v1.2.2", "1.2.2", Order::Equal},
      {"1.2.2.1", "1.2.2", Order::Greater},
      {"1.2.3", "1.2.3.0", Order::Equal},
      {"1.2.", "1.2", Order::Equal},
      {"01.2", "1.2", Order::Equal},
      {"1..2", "1.0.2", Order::Equal},
      {"1.10", "1.9", Order::Greater},
      {"2", "1.9.9", Order::Greater},
      {"1.2.3-beta", "1.2.3", Order::Less},
      {"1.2.3", "1.2.3-beta", Order::Greater},
      {"1.2.3-rc1", "1.2.3-beta", Order::Equal},
      {"1.2.3-beta", "1.2.2", Order::Greater},
      {"1.2.2-hotfix", "1.2.2", Order::Less},
      {"abc", "0", Order::Less},
      {"", "0", Order::Equal},
      {"", "abc", Order::Greater},
      {nines, "0", Order::Equal},
  };
  for (const auto& row : rows) EXPECT_EQ(compare_versions(row.a, row.b), row.order) << row.a << " vs " << row.b;
}

// ---- URL parser ----

TEST(UrlParser, SerialisesLikeABrowser) {
  const std::pair<std::string, std::string> rows[] = {
      {"HTTPS://Brindlefox.COM:443/a/../b/./c?q=1#f", "https://brindlefox.com/b/c?q=1#f"},
      {"http://user:pa ss@127.0.0.1:8080/x", "http://user:pa%20ss@127.0.0.1:8080/x"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[0:0::1]:8443/", "https://[::1]:8443/"},
      {"https://evil.com\\@brindlefox.com/", "https://evil.com/@brindlefox.com/"},
      {"https://brindlefox.com@evil.com/", "https://brindlefox.com@evil.com/"},
      {"  https://a.com/x \n", "https://a.com/x"},
      {"https://a.\tcom/%zz", "https://a.com/%zz"},
      {"https://exa%41mple.com/", "https://exaample.com/"},
      {"http://a.com/\xC3\xA4 b", "http://a.com/%C3%A4%20b"},
      {"https:////a.com///x", "https://a.com///x"},
      {"https://a.com/%2e%2E/x/.%2e/y", "https://a.com/y"},
      {"https://a.com", "https://a.com/"},
      {"http://a.com:80/", "http://a.com/"},
  };
  for (const auto& [in, out] : rows) {
    auto u = url::parse(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->serialize(), out) << in;
  }
  for (std::string bad : {"ftp://a.com/", "https://", "https://a b.com/", "https://a.com:99999/", "https://a.com:8x/",
                          "a.com/x", "https://user@/x", "https://1.2.3.4.5/", "https://256.1.1.1/", "https://[::1/",
                          "https://h\xC3\xA9.com/", "file:///etc/passwd", "javascript:alert(1)"}) {
    EXPECT_FALSE(url::parse(bad)) << bad;
  }
}

TEST(UrlParser, ResolvesRedirectTargets) {
  auto base = url::parse("https://a.com/dir/file?x#y");
  ASSERT_TRUE(base);
  // With the base's scheme named, only two slashes (of either kind) start a new host.
  const std::pair<std::string, std::string> rows[] = {
      {"other", "https://a.com/dir/other"},
      {"/root", "https://a.com/root"},
      {"//b.com/p", "https://b.com/p"},
      {"?z", "https://a.com/dir/file?z"},
      {"../up", "https://a.com/up"},
      {"http://c.com/", "http://c.com/"},
      {"", "https://a.com/dir/file?x"},
      {"#g", "https://a.com/dir/file?x#g"},
      {"https:rel", "https://a.com/dir/rel"},
      {"https:foo", "https://a.com/dir/foo"},
      {"HTTPS:foo", "https://a.com/dir/foo"},
      {"https:/foo", "https://a.com/foo"},
      {"https:\\foo", "https://a.com/foo"},
      {"https:/evil.example/x", "https://a.com/evil.example/x"},
      {"https:\\evil.example/x", "https://a.com/evil.example/x"},
      {"HTTPS:/evil.example/x", "https://a.com/evil.example/x"},
      {" https:/evil.example/x", "https://a.com/evil.example/x"},
      {"https:/\tevil.example/x", "https://a.com/evil.example/x"},
      {"https:", "https://a.com/dir/file?x"},
      {"https:?z", "https://a.com/dir/file?z"},
      {"https:#g", "https://a.com/dir/file?x#g"},
      {"https:..", "https://a.com/"},
      {"https::@c:29", "https://a.com/dir/:@c:29"},
      {"https:/:@/www.example.com", "https://a.com/:@/www.example.com"},
      {"https://foo", "https://foo/"},
      {"HTTPS://foo", "https://foo/"},
      {"https:\\\\foo", "https://foo/"},
      {"https:/\\foo", "https://foo/"},
      {"https:\\/foo", "https://foo/"},
      {"https:///foo/x", "https://foo/x"},
      {"https:\\\\a\\b:c\\d@foo.com\\", "https://a/b:c/d@foo.com/"},
      {"//foo", "https://foo/"},
      {"/\\foo", "https://foo/"},
      {"\\\\foo", "https://foo/"},
      {"\\foo", "https://a.com/foo"},
      {"///foo", "https://foo/"},
      // Another scheme starts afresh: its slashes are optional.
      {"http:foo", "http://foo/"},
      {"http:/foo", "http://foo/"},
      {"HTTP:\\foo\\bar", "http://foo/bar"},
      {"http:\\\\foo\\bar", "http://foo/bar"},
  };
  for (const auto& [in, out] : rows) {
    auto u = url::parse(in, &*base);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->serialize(), out) << in;
  }
  auto plain = url::parse("http://127.0.0.1:8080/d/f");
  ASSERT_TRUE(plain);
  for (const auto& [in, out] : std::initializer_list<std::pair<std::string, std::string>>{
           {"http:/evil.example/x", "http://127.0.0.1:8080/evil.example/x"},
           {"HTTP:evil.example", "http://127.0.0.1:8080/d/evil.example"},
           {"http://evil.example/x", "http://evil.example/x"},
           {"https:/evil.example/x", "https://evil.example/x"},
       }) {
    auto u = url::parse(in, &*plain);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->serialize(), out) << in;
  }
  for (std::string bad : {"https:/\\", "//", "https://[::1", "ftp:/x", "https://xn--a/"}) {
    EXPECT_FALSE(url::parse(bad, &*base)) << bad;
  }
}

TEST(UrlParser, PunycodeHostLabels) {
  const std::pair<std::string, std::string> good[] = {
      {"https://xn--tda.example/", "https://xn--tda.example/"},
      {"https://XN--MNCHEN-3YA.de/", "https://xn--mnchen-3ya.de/"},
      {"https://shop.xn--bcher-kva.example/", "https://shop.xn--bcher-kva.example/"},
      {"https://xn--fiqs8s/", "https://xn--fiqs8s/"},
      {"https://xn--p1ai./", "https://xn--p1ai./"},
      {"https://xn--9ca.com/", "https://xn--9ca.com/"},
      {"https://a--b.example/", "https://a--b.example/"},
      {"https://xn-tda.example/", "https://xn-tda.example/"},
  };
  for (const auto& [in, out] : good) {
    auto u = url::parse(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->serialize(), out) << in;
  }
  const char* bad[] = {
      "https://xn--/",                 // decodes to nothing
      "https://xn--.example/",         //
      "https://xn--abc-/",             // ASCII alone
      "https://xn--a-/",               //
      "https://xn---abc/",             // a leading '-' is no digit
      "https://xn--a_b/",              // '_' is no digit
      "https://xn--ls8h=/",            // '=' is no digit
      "https://xn--a/",                // U+0080
      "https://xn--3ba/",              // upper-case A with grave, which browsers lower
      "https://xn--999999999999a/",    // overflows
      "https://xn--9/",                // ends inside a number
      "https://xn--en32g/",            // beyond U+10FFFF
      "https://xn--ib9b/",             // a surrogate
      "https://xn--dn32g/",            // a noncharacter
      "https://xn--xn---3ra/",         // decodes to another "xn--" label
      "https://xn--a-wbb/",            // begins with a combining mark
      "https://xn--ab-m1t/",           // a joiner between two ASCII letters
      "https://xn--a-vca/",            // a soft hyphen, which browsers drop
      "https://ok.example.xn--tda-/",  // ASCII alone, in a later label
      "https://%78n--a/",              // percent-decoded first
  };
  for (const char* in : bad) EXPECT_FALSE(url::parse(in)) << in;
}

// ---- Trust ----

TEST(Trust, Table) {
  auto env_with = [](std::optional<std::string> dev) {
    return [dev](std::string_view name) -> std::optional<std::string> {
      if (name == "VZK_UPDATE_DEV") return dev;
      return std::nullopt;
    };
  };
  const std::string host = "brindlefox.com";
  struct Row {
    std::string url;
    bool plain, dev;
  };
  const Row rows[] = {
      {"https://brindlefox.com/d/setup.exe", true, true},
      {"https://BRINDLEFOX.COM/d/setup.exe", true, true},
      {"HTTPS://brindlefox.com/d/setup.exe", true, true},
      {"https://user:pw@brindlefox.com/d/setup.exe", true, true},
      {"https://brindlefox.com:8443/d/setup.exe", true, true},
      {"https://brindlefox.com\\@evil.com/", true, true},
      {"http://brindlefox.com/d/setup.exe", false, false},
      {"https://evil.com/d/setup.exe", false, false},
      {"https://brindlefox.com.evil.com/", false, false},
      {"https://evil.com\\@brindlefox.com/", false, false},
      {"https://brindlefox.com@evil.com/", false, false},
      {"not a url", false, false},
      {"http://127.0.0.1:8080/setup.exe", false, true},
      {"http://localhost:8080/setup.exe", false, false},
      {"https://127.0.0.1/setup.exe", false, false},
      {"http://127.0.0.2/setup.exe", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_trusted_update_url(row.url, host, env_with("1")), row.dev) << row.url << " (developer mode)";
    for (std::optional<std::string> off :
         {std::optional<std::string>(), std::optional<std::string>("true"), std::optional<std::string>(" 1"),
          std::optional<std::string>("01"), std::optional<std::string>("1 "), std::optional<std::string>("")}) {
      EXPECT_EQ(is_trusted_update_url(row.url, host, env_with(off)), row.plain)
          << row.url << " with " << off.value_or("unset");
    }
  }
}

// ---- Installer file name, digest, arguments ----

TEST(InstallerName, Table) {
  const std::pair<std::string, std::string> rows[] = {
      {"https://h.com/d/Setup%201.exe", "Setup_201.exe"},
      {"https://h.com/d/setup(2).exe", "setup_2_.exe"},
      {"https://h.com/d/setup.exe?channel=beta#x", "setup.exe"},
      {"https://h.com/", "Parlowick-setup.exe"},
      {"https://h.com", "Parlowick-setup.exe"},
      {"https://h.com/d/", "Parlowick-setup.exe"},
      {"https://h.com/d/\xC3\x84.exe", "_C3_84.exe"},
      {"https://h.com/d/CON", "Parlowick-setup.exe"},
      {"https://h.com/d/nul.exe", "Parlowick-setup.exe"},
      {"https://h.com/d/Com1.txt", "Parlowick-setup.exe"},
      {"https://h.com/d/LPT9", "Parlowick-setup.exe"},
      {"https://h.com/d/console.exe", "console.exe"},
      {"https://h.com/d/run-update.ps1", "Parlowick-setup.exe"},
      {"https://h.com/d/UPDATE.LOG", "Parlowick-setup.exe"},
      {"https://h.com/d/run-update.sh", "Parlowick-setup.exe"},
      {"https://h.com/d/...", "Parlowick-setup.exe"},
      {"https://h.com/d/run-update.ps1.", "Parlowick-setup.exe"},
      {"https://h.com/d/update.log..", "Parlowick-setup.exe"},
      {"https://h.com/d/Run-Update.SH.", "Parlowick-setup.exe"},
      {"https://h.com/d/nul..", "Parlowick-setup.exe"},
      {"https://h.com/d/setup.exe.", "setup.exe."},
      {"not a url", "Parlowick-setup.exe"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(installer_file_name(in), out) << in;
  // Names as they reach the disk, spaces included: Windows drops trailing dots and spaces, so
  // "run-update.ps1 " is the script itself.
  const std::pair<std::string, bool> names[] = {
      {"setup.exe", true},
      {"setup.exe.", true},
      {"run-update.ps1", false},
      {"run-update.ps1.", false},
      {"run-update.ps1 ", false},
      {"RUN-UPDATE.PS1 . .", false},
      {"update.log..", false},
      {"update.log", false},
      {"run-update.sh.", false},
      {"run-update.ps1.txt", true},
      {".update.log", true},
      {"update .log", true},
      {"CON", false},
      {"con .txt", false},
      {"Aux.", false},
      {"nul.tar.gz", false},
      {"COM1 ", false},
      {"lpt9.exe", false},
      {"com10.exe", true},
      {"console.exe", true},
      {"prnt.exe", true},
      {"", false},
      {"...", false},
      {" . ", false},
  };
  for (const auto& [name, usable] : names) EXPECT_EQ(usable_installer_name(name), usable) << '"' << name << '"';
  EXPECT_TRUE(names_same_file("Run-Update.ps1 .", "run-update.ps1"));
  EXPECT_FALSE(names_same_file("run-update.ps1", "run-update.ps"));
  EXPECT_EQ(sanitize_file_name("a\xC3\xA9\xF0\x9F\x98\x80" "b c"), "a__b_c");
  EXPECT_EQ(sanitize_file_name("Parlowick-setup.exe"), "Parlowick-setup.exe");
}

TEST(InstallerName, OnlyDebianPackagesForLinux) {
  const std::pair<std::string, bool> rows[] = {
      {"https://h.com/d/parlowick_1.3.0_amd64.deb", true},
      {"https://h.com/d/p.deb?x=1", true},
      {"https://h.com/d/Parlowick-1.3.0-setup.exe", false},
      {"https://h.com/d/parlowick.DEB", false},
      {"https://h.com/d/parlowick.deb.exe", false},
      {"https://h.com/d/.deb", false},
      {"https://h.com/d/...deb", false},
      {"https://h.com/d/parlowick.deb/", false},
      {"https://h.com/", false},
  };
  for (const auto& [url, package] : rows) EXPECT_EQ(is_package_file_name(installer_file_name(url)), package) << url;
}

// Windows keeps its feed and user agent exactly; Linux has its own of each.
TEST(Platform, FeedAndUserAgent) {
  EXPECT_EQ(feed_path(UpdatePlatform::Windows), "/downloads/parlowick/latest.json");
  EXPECT_EQ(user_agent(UpdatePlatform::Windows), "Parlowick/" PARLOWICK_VERSION " (Windows)");
  EXPECT_EQ(feed_path(UpdatePlatform::Linux), "/downloads/parlowick/latest-linux.json");
  EXPECT_EQ(user_agent(UpdatePlatform::Linux), "Parlowick/" PARLOWICK_VERSION " (Linux)");
#ifdef _WIN32
  EXPECT_EQ(kThisPlatform, UpdatePlatform::Windows);
#else
  EXPECT_EQ(kThisPlatform, UpdatePlatform::Linux);
#endif
}

TEST(PartialDownloadName, NamesItsWriterAndNothingElseLooksLikeIt) {
  for (std::uint32_t id : {1u, 4321u, 4294967295u}) {
    EXPECT_EQ(partial_download_writer(partial_download_name(id)), id) << id;
    // No installer name, however odd its address, is ever taken for a partial download.
    EXPECT_EQ(partial_download_writer(installer_file_name("https://h.com/" + partial_download_name(id))), std::nullopt);
  }
  EXPECT_EQ(partial_download_name(4321), "~parlowick-download-4321");
  for (const char* name :
       {"~parlowick-download-", "~parlowick-download-0", "~parlowick-download-012", "~parlowick-download-12x",
        "~parlowick-download-4294967296", "~parlowick-download-+1", "~parlowick-download-1 ", "~Parlowick-download-1",
        "parlowick-download-1", "x~parlowick-download-1", "run-update.sh", "update.log", "Parlowick-setup.exe"}) {
    EXPECT_EQ(partial_download_writer(name), std::nullopt) << name;
  }
}

TEST(ExpectedDigest, Table) {
  const std::string hex(64, 'a');
  EXPECT_EQ(expected_digest(hex), hex);
  EXPECT_EQ(expected_digest(" \n" + std::string(64, 'A') + "\t\xE3\x80\x80"), hex);
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string(),
                                 std::string(32, 'a') + " " + std::string(32, 'a')}) {
    EXPECT_FALSE(expected_digest(bad)) << bad;
  }
}

TEST(InstallerArguments, BlankGivesTheDefault) {
  EXPECT_EQ(installer_arguments(""), "/S");
  EXPECT_EQ(installer_arguments(" \t\r\n\xE3\x80\x80"), "/S");
  EXPECT_EQ(installer_arguments(" /quiet /norestart "), " /quiet /norestart ");
}

// ---- Progress ----

TEST(Progress, Throttle) {
  struct Row {
    std::uint64_t size;
    std::vector<std::uint64_t> counts;
    std::vector<std::uint64_t> sent;
  };
  const Row rows[] = {
      {1000, {5, 30, 120, 150, 151, 1000}, {0, 15, 100}},
      {1000, {1000}, {100}},
      {1000, {50, 100, 150, 199, 200, 999, 1000}, {5, 10, 15, 20, 100}},
      {3, {1, 2, 3}, {100}},
      {UINT64_MAX, {UINT64_MAX / 2, UINT64_MAX}, {100}},
  };
  for (const auto& row : rows) {
    std::uint64_t last = 101;
    std::vector<std::uint64_t> sent;
    for (auto c : row.counts)
      if (auto p = progress_step(c, row.size, last)) sent.push_back(*p);
    EXPECT_EQ(sent, row.sent) << "size " << row.size;
  }
}

// ---- Placement ----

TEST(Placement, Table) {
  auto geo = [](std::optional<double> s, int x, int y, unsigned w, unsigned h, std::optional<shell::Rect> mon) {
    MainWindowGeometry g;
    g.scale_factor = s;
    g.outer_position = shell::PhysicalPosition{x, y};
    g.outer_size = shell::PhysicalSize{w, h};
    g.monitor = mon;
    return std::optional<MainWindowGeometry>(g);
  };
  auto monitor = [](int y, unsigned h) { return std::optional<shell::Rect>(shell::Rect{{0, y}, {1920, h}}); };
  struct Row {
    std::optional<MainWindowGeometry> main;
    double x, y;
  };
  MainWindowGeometry no_position;
  no_position.scale_factor = 2.0;
  const Row rows[] = {
      {std::nullopt, 100, 100},
      {no_position, 100, 100},
      {geo(1.0, 500, 300, 652, 92, monitor(0, 1080)), 500, 400},
      {geo(1.0, 500, 900, 652, 92, monitor(0, 1080)), 500, 690},
      {geo(1.0, 500, 100, 652, 92, monitor(0, 300)), 500, 0},
      {geo(1.0, 0, 0, 652, 822, monitor(0, 1060)), 0, 0},  // below + 230 == bottom: above, clamped to top
      {geo(1.5, 750, 450, 978, 138, monitor(0, 1620)), 500, 400},
      {geo(1.0, 500, 900, 652, 92, std::nullopt), 500, 1000},
      {geo(1.0, 10, -1000, 652, 92, monitor(-1080, 1080)), 10, -900},
      {geo(1.0, 10, -200, 652, 92, monitor(-1080, 1080)), 10, -410},
      {geo(std::nullopt, 750, 450, 978, 138, monitor(0, 1620)), 750, 596},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto [x, y] = place_prompt(rows[i].main);
    EXPECT_DOUBLE_EQ(x, rows[i].x) << "row " << i;
    EXPECT_DOUBLE_EQ(y, rows[i].y) << "row " << i;
  }
}

// The prompt (400 × 170 and room for its frame: 408 × 202) opens whole in the work area, clear of
// the bar where there is room.
TEST(Placement, InView) {
  auto geo = [](double s, int x, int y, unsigned w, unsigned h, std::optional<shell::Rect> work) {
    MainWindowGeometry g;
    g.scale_factor = s;
    g.outer_position = shell::PhysicalPosition{x, y};
    g.outer_size = shell::PhysicalSize{w, h};
    g.monitor = shell::Rect{{0, 0}, {static_cast<unsigned>(1280 * s), static_cast<unsigned>(800 * s)}};
    g.work_area = work;
    return std::optional<MainWindowGeometry>(g);
  };
  const shell::Rect laptop{{0, 0}, {1280, 800}};
  struct Row {
    const char* name;
    std::optional<MainWindowGeometry> main;
    double x, y;
  };
  const Row rows[] = {
      {"room below: as planned", geo(1, 300, 100, 652, 92, laptop), 300, 200},
      {"near the bottom: above, as planned", geo(1, 300, 660, 652, 92, shell::Rect{{0, 0}, {1280, 770}}), 300, 450},
      {"under a top panel: below, as planned", geo(1, 300, 40, 652, 92, shell::Rect{{0, 40}, {1280, 760}}), 300, 140},
      {"settings open at the left: right of the bar", geo(1, 0, 8, 652, 784, laptop), 660, 8},
      {"settings open at the right: left of the bar", geo(1, 620, 8, 652, 784, laptop), 204, 8},
      {"settings open, no room beside: the lower right, least over the bar", geo(1, 314, 8, 652, 784, laptop), 872,
       590},
      {"the planned place passes the right edge: below, within it", geo(1, 1000, 300, 280, 92, laptop), 872, 400},
      {"the planned place passes a bottom panel: above", geo(1, 300, 440, 652, 92, shell::Rect{{0, 0}, {1280, 720}}),
       300, 230},
      {"scale 2: the same in logical pixels", geo(2, 0, 16, 1304, 1568, shell::Rect{{0, 0}, {2560, 1600}}), 660, 8},
      {"work area unknown: as planned", geo(1, 314, 8, 652, 784, std::nullopt), 314, 0},
  };
  for (const Row& row : rows) {
    auto [x, y] = place_prompt_in_view(row.main);
    EXPECT_DOUBLE_EQ(x, row.x) << row.name;
    EXPECT_DOUBLE_EQ(y, row.y) << row.name;
  }
  EXPECT_EQ(place_prompt_in_view(std::nullopt), std::make_pair(100.0, 100.0));
}

TEST(Placement, WindowOptions) {
  auto o = prompt_window_options({12.5, 40});
  EXPECT_EQ(o.label, "update");
  EXPECT_EQ(o.page, "index.html");
  EXPECT_EQ(o.title, "Parlowick update");
  EXPECT_EQ(o.width, 400);
  EXPECT_EQ(o.height, 170);
  ASSERT_TRUE(o.position);
  EXPECT_EQ(o.position->first, 12.5);
  EXPECT_EQ(o.position->second, 40);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_FALSE(o.focused);
  EXPECT_TRUE(o.dark);
  EXPECT_TRUE(o.decorations);
  EXPECT_EQ(o.background_rgb, 0x202329u);
}

// ---- The helper script ----

// Reads a PowerShell single-quoted literal the way PowerShell's tokenizer does: any of the four
// single-quote characters opens and closes it, and two in a row stand for one. Empty when the
// literal ends before the text does.
std::optional<std::string> decode_powershell_literal(std::string_view s) {
  auto quote_len = [&](std::size_t i) -> std::size_t {
    if (i < s.size() && s[i] == '\'') return 1;
    if (i + 2 < s.size() + 0 && static_cast<unsigned char>(s[i]) == 0xE2 &&
        static_cast<unsigned char>(s[i + 1]) == 0x80 && static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x9B)
      return 3;
    return 0;
  };
  std::size_t i = quote_len(0);
  if (i == 0) return std::nullopt;
  std::string out;
  while (i < s.size()) {
    std::size_t q = quote_len(i);
    if (q == 0) {
      out += s[i++];
      continue;
    }
    std::size_t q2 = quote_len(i + q);
    if (q2 != 0) {
      out += s.substr(i, q);
      i += q + q2;
      continue;
    }
    // A lone quote closes the literal; it must be the last character.
    if (i + q != s.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

TEST(HelperScript, QuotingRoundTrips) {
  const std::string rows[] = {
      "",
      "plain",
      "it's",
      "''",
      "\xE2\x80\x98left\xE2\x80\x99 right\xE2\x80\x9A low\xE2\x80\x9B rev",
      "'; Remove-Item C:\\ -Recurse; '",
      "\xE2\x80\x99; Start-Process calc; \xE2\x80\x99",
      "$env:TEMP `n \"double\" \r\n tail",
      "\xE2\x80\x9C\xE2\x80\x9D double typographic quotes stay",
  };
  for (const auto& in : rows) {
    std::string q = quote_powershell(in);
    EXPECT_EQ(decode_powershell_literal(q), in) << q;
  }
  EXPECT_EQ(quote_powershell(""), "''");
  EXPECT_EQ(quote_powershell("a'b"), "'a''b'");
  EXPECT_EQ(quote_powershell("$x`\n"), "'$x`\n'");
  // Doubling the apostrophe alone would let a typographic quote end the literal early.
  EXPECT_FALSE(decode_powershell_literal("'\xE2\x80\x99; calc; \xE2\x80\x99'"));
}

TEST(HelperScript, GoldenPowerShellText) {
  ScriptInputs in;
  in.log_path = "C:\\Users\\O'Neil\\AppData\\Local\\Temp\\BrindlefoxUpdates\\parlowick\\update.log";
  in.process_id = 4242;
  in.installer_path = "C:\\Users\\O'Neil\\AppData\\Local\\Temp\\BrindlefoxUpdates\\parlowick\\Setup.exe";
  in.arguments = " /S /D=C:\\Apps ";
  in.program_path =
      "C:\\Program Files\\Parlowick\\Parlow\xC3\xAF"
      "ck.exe";
  const std::string expected =
      "$ErrorActionPreference = 'SilentlyContinue'\r\n"
      "$log = 'C:\\Users\\O''Neil\\AppData\\Local\\Temp\\BrindlefoxUpdates\\parlowick\\update.log'\r\n"
      "function Note($m) { Add-Content -Path $log -Value ((Get-Date -Format o) + ' ' + $m) }\r\n"
      "Note 'helper started; waiting for Parlowick (PID 4242) to close'\r\n"
      "Wait-Process -Id 4242 -Timeout 30\r\n"
      "Note 'running the installer quietly ( /S /D=C:\\Apps )'\r\n"
      "$p = Start-Process -FilePath 'C:\\Users\\O''Neil\\AppData\\Local\\Temp\\BrindlefoxUpdates\\parlowick\\Setup.exe'"
      " -ArgumentList ' /S /D=C:\\Apps ' -PassThru -Wait\r\n"
      "Note ('installer exit code ' + $p.ExitCode)\r\n"
      "Start-Sleep -Seconds 1\r\n"
      "Start-Process -FilePath 'C:\\Program Files\\Parlowick\\Parlow\xC3\xAF"
      "ck.exe'\r\n"
      "Note 'started Parlowick again'\r\n"
      "if ($p.ExitCode -ne 0) { (New-Object -ComObject WScript.Shell).Popup("
      "'The installer could not install the update, so it was not installed.', 0, 'Parlowick', 0x50030)"
      " | Out-Null }";
  EXPECT_EQ(build_powershell_script(in), expected);
  EXPECT_EQ(powershell_script_file(in), "\xEF\xBB\xBF" + expected);
}

// The Linux restart script names the program and nothing downloaded; quotes in paths stay inside
// their words.
TEST(HelperScript, GoldenRestartScript) {
  ScriptInputs in;
  in.log_path = "/tmp/it's/update.log";
  in.process_id = 4242;
  in.installer_path = "/tmp/it's/parlowick_1.3.0_amd64.deb";
  in.arguments = "/S";
  in.program_path = "/usr/lib/parlowick/parlowick";
  EXPECT_EQ(build_restart_script(in),
            "#!/bin/sh\n"
            "log='/tmp/it'\\''s/update.log'\n"
            "note() { printf '%s %s\\n' \"$(date +%Y-%m-%dT%H:%M:%S%z)\" \"$1\" >> \"$log\"; }\n"
            "note 'helper started; waiting for Parlowick (PID 4242) to close'\n"
            "i=0\n"
            "while kill -0 4242 2>/dev/null && [ \"$i\" -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
            "sleep 1\n"
            "'/usr/lib/parlowick/parlowick' </dev/null >/dev/null 2>&1 &\n"
            "note 'started Parlowick again'\n");
}

#ifdef _WIN32
TEST(HelperScript, PathTextReplacesUnpairedSurrogates) {
  std::wstring w = L"C:\\a";
  w += static_cast<wchar_t>(0xD800);
  w += L"\x00e9.exe";
  EXPECT_EQ(path_text(std::filesystem::path(w)), "C:\\a\xEF\xBF\xBD\xC3\xA9.exe");
}
#endif

}  // namespace
}  // namespace parlowick::updater
