// Raw answers kept for the page to fetch: one fetch each, by their own window, within their time.
#include "shell/kept_bytes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/fake/fake_clock.hpp"
#include "shell/bridge.hpp"

namespace parlowick::shell {
namespace {

using namespace std::chrono_literals;

class KeptBytesTest : public ::testing::Test {
 protected:
  platform::fake::FakeClock clock_;
  KeptBytes kept_{clock_, 30s};
};

TEST_F(KeptBytesTest, EachAnswerIsFetchedOnceAndExactly) {
  const std::vector<Call::Bytes> answers{{}, {0x00}, {0xff, 0x00, 0x7f}, Call::Bytes(100'000, 0x5a)};
  std::vector<std::string> tokens;
  for (const auto& bytes : answers) tokens.push_back(kept_.put("main", bytes));
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tokens[i].size(), 32u);
    EXPECT_EQ(kept_.take(tokens[i], "main"), answers[i]);
    EXPECT_EQ(kept_.take(tokens[i], "main"), std::nullopt);
  }
  EXPECT_EQ(kept_.size(), 0u);
}

TEST_F(KeptBytesTest, OnlyItsOwnWindowMayFetchAnAnswer) {
  const auto token = kept_.put("main", {1, 2, 3});
  EXPECT_EQ(kept_.take(token, "update"), std::nullopt);
  EXPECT_EQ(kept_.take("", "main"), std::nullopt);
  EXPECT_EQ(kept_.take("0123456789abcdef0123456789abcdef", "main"), std::nullopt);
  EXPECT_EQ(kept_.take(token, "main"), (Call::Bytes{1, 2, 3}));
}

TEST_F(KeptBytesTest, AnAnswerNeverFetchedIsDroppedAtItsLimit) {
  const auto early = kept_.put("main", {1});
  clock_.advance(20s);
  const auto late = kept_.put("main", {2});
  EXPECT_EQ(kept_.drop_expired(), clock_.now() - 20s + 30s);

  clock_.advance(10s);  // the first one's time is up
  EXPECT_EQ(kept_.drop_expired(), clock_.now() + 20s);
  EXPECT_EQ(kept_.size(), 1u);
  EXPECT_EQ(kept_.take(early, "main"), std::nullopt);

  clock_.advance(20s);
  EXPECT_EQ(kept_.take(late, "main"), std::nullopt);
  EXPECT_EQ(kept_.drop_expired(), std::nullopt);
  EXPECT_EQ(kept_.size(), 0u);
}

TEST_F(KeptBytesTest, AWindowsAnswersGoWithIt) {
  const auto mine = kept_.put("main", {1});
  const auto other = kept_.put("update", {2});
  kept_.drop_window("main");
  EXPECT_EQ(kept_.take(mine, "main"), std::nullopt);
  EXPECT_EQ(kept_.take(other, "update"), (Call::Bytes{2}));
}

TEST_F(KeptBytesTest, TheReplyCarriesTheTokenInPlaceOfTheBytes) {
  std::vector<std::string> sent;
  auto responder = envelope_responder([&](std::string envelope) { sent.push_back(std::move(envelope)); },
                                      [&](Call::Bytes bytes) { return kept_.put("main", std::move(bytes)); });
  responder.resolve_bytes({0x00, 0xff});
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].front(), 'k');
  EXPECT_EQ(kept_.take(sent[0].substr(1), "main"), (Call::Bytes{0x00, 0xff}));
}

TEST(KeptBytesPath, TheTokenComesOnlyFromTheBytesPath) {
  EXPECT_EQ(kept_bytes_token("/__bytes/abc"), "abc");
  EXPECT_EQ(kept_bytes_token("/__bytes/"), "");
  EXPECT_EQ(kept_bytes_token("/index.html"), std::nullopt);
  EXPECT_EQ(kept_bytes_token("/assets/__bytes/abc"), std::nullopt);
}

}  // namespace
}  // namespace parlowick::shell
