#include "shell/bridge_script.hpp"

#include <gtest/gtest.h>

namespace parlowick::shell {
namespace {

TEST(BridgeScript, FillsEveryPlaceholderWithQuotedValues) {
  const std::string script = bridge_script("ma\"in\n", "0123abcd", {"parlowick://localhost", "http://127.0.0.1:4173"});
  EXPECT_EQ(script.find('@'), std::string::npos);
  EXPECT_NE(script.find(R"(var label = "ma\"in\n";)"), std::string::npos);
  EXPECT_NE(script.find(R"(var token = "0123abcd";)"), std::string::npos);
  EXPECT_NE(script.find(R"(var origins = ["parlowick://localhost","http://127.0.0.1:4173"];)"), std::string::npos);
  EXPECT_NE(script.find("handlers.parlowick;"), std::string::npos);
  EXPECT_NE(script.find(R"(var keptAt = "parlowick://localhost/__bytes/";)"), std::string::npos);
}

TEST(BridgeScript, EventsCarryTheSecretNameAndPayload) {
  EXPECT_EQ(
      event_script("s3cr\"t", "native-speech", R"({"text":"hi","isFinal":true})"),
      R"(window.__PARLOWICK__&&window.__PARLOWICK__.__deliver("s3cr\"t","native-speech",{"text":"hi","isFinal":true});)");
  EXPECT_EQ(event_script("t", "update-refresh", ""),
            R"(window.__PARLOWICK__&&window.__PARLOWICK__.__deliver("t","update-refresh",null);)");
}

}  // namespace
}  // namespace parlowick::shell
