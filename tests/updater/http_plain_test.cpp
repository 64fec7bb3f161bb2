// The platform's HTTP client and SHA-256 against a loopback server: libcurl and OpenSSL on
// Linux, WinHTTP and BCrypt on Windows (under Wine).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/http.hpp"
#include "platform/sha256.hpp"
#include "updater/loopback_server.hpp"
#include "updater/updater_fixture.hpp"

namespace parlowick {
namespace {

using namespace std::chrono_literals;

std::string hex_of(std::initializer_list<std::string_view> pieces) {
  auto sha = platform::make_sha256();
  for (auto p : pieces) sha->update(std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
  return platform::to_hex(sha->finish());
}

TEST(Sha256, KnownDigestsInAnyPieces) {
  EXPECT_EQ(hex_of({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of({"abc"}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of({"a", "", "bc"}), hex_of({"abc"}));
  const std::string million(1000000, 'a');
  const std::string_view m = million;
  EXPECT_EQ(hex_of({m}), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(hex_of({m.substr(0, 1), m.substr(1, 63), m.substr(64, 65), m.substr(129)}), hex_of({m}));
}

struct Got {
  std::vector<int> statuses;
  std::string body;
  std::size_t chunks = 0;
};

Result<platform::HttpEnd> get(const std::string& address, Got& got, platform::HttpOptions options = {}) {
  auto http = platform::make_http();
  auto target = url::parse(address);
  if (!target) return fail(target.error());
  if (options.user_agent.empty()) options.user_agent = "Parlowick/1.2.2 (Windows)";
  return platform::http_get(
      *http, *target, options,
      [&](int s) {
        got.statuses.push_back(s);
        return s >= 200 && s <= 299;
      },
      [&](std::span<const std::uint8_t> c) {
        ++got.chunks;
        got.body.append(reinterpret_cast<const char*>(c.data()), c.size());
        return true;
      });
}

class PlainHttp : public ::testing::Test {
 protected:
  test::LoopbackServer server_;
};

TEST_F(PlainHttp, ChunkedBodyArrivesWholeWithTheUserAgent) {
  const std::string body = test::pattern_bytes(200000);
  server_.route("/setup.exe", {200, {}, body, true, 7000});
  Got got;
  auto end = get(server_.origin() + "/setup.exe", got);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, platform::HttpEnd::Complete);
  EXPECT_EQ(got.statuses, std::vector<int>{200});
  EXPECT_EQ(got.body, body);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].user_agent, "Parlowick/1.2.2 (Windows)");
}

TEST_F(PlainHttp, StatusComesBeforeTheBodyAndCanStopIt) {
  server_.route("/gone", {404, {}, std::string(100000, 'z')});
  Got got;
  auto end = get(server_.origin() + "/gone", got);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, platform::HttpEnd::Stopped);
  EXPECT_EQ(got.statuses, std::vector<int>{404});
  EXPECT_TRUE(got.body.empty());
}

TEST_F(PlainHttp, RedirectsAreFollowedAndBounded) {
  server_.route("/a", {302, {{"Location", "/b?x=1"}}, "redirect body"});
  server_.route("/b?x=1", {200, {}, "final"});
  Got got;
  auto end = get(server_.origin() + "/a", got);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(got.body, "final");
  EXPECT_EQ(got.statuses, std::vector<int>{200});

  server_.route("/loop", {307, {{"Location", "/loop"}}, ""});
  Got looped;
  EXPECT_FALSE(get(server_.origin() + "/loop", looped));
  EXPECT_EQ(server_.requests().size(), 2u + 11u);
}

TEST_F(PlainHttp, ARedirectNamingTheSchemeWithOneSlashStaysOnTheHost) {
  // A browser reads "http:/name/c" against an http address as a path on the same host.
  server_.route("/a", {302, {{"Location", "HTTP:\\elsewhere.invalid/c"}}, ""});
  server_.route("/elsewhere.invalid/c", {301, {{"Location", "http:/elsewhere.invalid/d"}}, ""});
  server_.route("/elsewhere.invalid/d", {200, {}, "same host"});
  Got got;
  platform::HttpOptions o;
  o.connect_timeout = 2000ms;
  o.total_timeout = 4000ms;
  auto end = get(server_.origin() + "/a", got, o);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(got.body, "same host");
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(PlainHttp, TheRequestLineIsOurParsersSerialisation) {
  server_.route("/d/a%20b/%C3%A4?q=%41%20%27", {200, {}, "ok"});
  Got got;
  auto end = get(server_.origin() + "/d/x/../a b/\xC3\xA4?q=%41 '#fragment", got);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(got.body, "ok");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/d/a%20b/%C3%A4?q=%41%20%27");
}

TEST_F(PlainHttp, NoServerIsAnError) {
  std::uint16_t port;
  {
    test::LoopbackServer gone;
    port = gone.port();
  }
  Got got;
  platform::HttpOptions o;
  o.connect_timeout = 2000ms;
  o.total_timeout = 4000ms;
  EXPECT_FALSE(get("http://127.0.0.1:" + std::to_string(port) + "/x", got, o));
  EXPECT_TRUE(got.statuses.empty());
}

// A server that holds the request up, byte by byte or not at all: the total limit must end the
// request with the time-out soon after the limit, whatever the per-read progress.
struct Stall {
  const char* name;
  test::Route route;
  std::chrono::milliseconds limit = std::chrono::milliseconds(1500);
  friend void PrintTo(const Stall& s, std::ostream* os) { *os << s.name; }
};

Stall silent_server() {
  test::Route r;
  r.silent = true;
  return {"Silent", r};
}

Stall trickled_head() {
  test::Route r{200, {{"X-Padding", std::string(200, 'p')}}, "body"};
  r.head_pause_ms = 100;
  return {"TrickledHead", r};
}

Stall trickled_body() { return {"TrickledBody", test::Route{200, {}, std::string(100, 'b'), false, 1, 1500}}; }

// Several bytes arrive before the limit and the body goes on long after it. The first byte comes
// with the head, so the client already holds body data when it starts reading.
Stall fast_trickled_body() {
  test::Route r{200, {}, std::string(100, 'b'), false, 1, 300};
  r.body_starts_with_head = true;
  return {"FastTrickledBody", r};
}

// A chunk every 2.5 s against a limit of 3 s: one chunk comes before the limit, the next one only
// 2 s after it. Reading the first chunk to its end makes the client look for the next one, which
// must not hold the request beyond its limit.
Stall trickled_chunks() { return {"TrickledChunks", test::Route{200, {}, std::string(4, 'c'), true, 1, 2500}, 3000ms}; }

class StalledServer : public ::testing::TestWithParam<Stall> {};

TEST_P(StalledServer, TheTotalLimitEndsTheRequestWithATimeOut) {
  const auto limit = GetParam().limit;
  auto server = std::make_unique<test::LoopbackServer>();
  server->route("/stall", GetParam().route);
  platform::HttpOptions o;
  o.connect_timeout = 1000ms;
  o.total_timeout = limit;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<platform::HttpEnd>> end;
  auto started = std::chrono::steady_clock::now();
  std::thread client([&] {
    Got got;
    auto e = get(server->origin() + "/stall", got, o);
    std::lock_guard lock(mutex);
    end = std::move(e);
    changed.notify_all();
  });
  bool ended;
  {
    // Only a guard against a client that would hang.
    std::unique_lock lock(mutex);
    ended = changed.wait_for(lock, limit + 10s, [&] { return end.has_value(); });
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  server.reset();  // closes its lines, so a client still waiting returns
  client.join();
  std::printf("%s ended after %lld ms: %s\n", GetParam().name, static_cast<long long>(took.count()),
              ended && !*end ? end->error().c_str() : "-");
  ASSERT_TRUE(ended) << "still running " << took.count() << " ms after a limit of " << limit.count() << " ms";
  ASSERT_FALSE(*end);
  EXPECT_THAT(end->error(), ::testing::StartsWith(std::string(platform::kHttpTimedOut)));
  // The limit is the request's end, not a hint: ending with whatever the server sends next (a
  // chunk, a byte) is the fault. The second is only room for a busy machine.
  EXPECT_LT(took, limit + 1s) << "a limit of " << limit.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledServer,
                         ::testing::Values(silent_server(), trickled_head(), trickled_body(), fast_trickled_body(),
                                           trickled_chunks()),
                         [](const auto& stall) { return std::string(stall.param.name); });

TEST_F(PlainHttp, DeveloperFeedOverrideIsRequestedOverPlainHttp) {
  server_.route("/latest.json", {200, {}, R"({"version":"2.0.0","notes":"over http"})"});
  updater::Config config;
  config.env = test::env_of({{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", server_.origin() + "/latest.json"}});
  platform::SteadyClock clock;
  updater::Updater u(clock, updater::system_config(config));
  auto answer = u.check(true);
  EXPECT_EQ(answer.kind, "available");
  EXPECT_EQ(answer.notes, "over http");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/latest.json");
  // The request names the platform the program runs on.
#ifdef _WIN32
  EXPECT_EQ(server_.requests()[0].user_agent, "Parlowick/" PARLOWICK_VERSION " (Windows)");
#else
  EXPECT_EQ(server_.requests()[0].user_agent, "Parlowick/" PARLOWICK_VERSION " (Linux)");
#endif
}

}  // namespace
}  // namespace parlowick
