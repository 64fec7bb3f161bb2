#include "shell/bridge_script.hpp"

#include <gtest/gtest.h>

namespace parlowick::shell {
namespace {

TEST(BridgeScript, FillsEveryPlaceholderWithQuotedValues) {
  const std::string script = bridge_script("ma\"in\n", "0123abcd", {"parlowick://localhost", "http://127.0.0.1:4173"},
                                           "parlowick://localhost");
  EXPECT_EQ(script.find('@'), std::string::npos);
  EXPECT_NE(script.find(R"(var label = "ma\"in\n";)"), std::string::npos);
  EXPECT_NE(script.find(R"(var token = "0123abcd";)"), std::string::npos);
  EXPECT_NE(script.find(R"(var origins = ["parlowick://localhost","http://127.0.0.1:4173"];)"), std::string::npos);
  EXPECT_NE(script.find("handlers.parlowick;"), std::string::npos);
  EXPECT_NE(script.find(R"(var keptAt = "parlowick://localhost/__bytes/";)"), std::string::npos);
}

TEST(BridgeScript, EachWebViewPostsThroughItsOwnChannel) {
  const std::vector<std::string> origins{"https://parlowick.localhost"};
  const std::string webkit = bridge_script("main", "t", origins, origins[0], PageChannel::WebKit);
  const std::string webview2 = bridge_script("main", "t", origins, origins[0], PageChannel::WebView2);
  EXPECT_EQ(webkit, bridge_script("main", "t", origins, origins[0])) << "WebKit is the default";
  // Kept bytes are fetched from the origin the backend serves the page from.
  for (const auto* script : {&webkit, &webview2}) {
    EXPECT_NE(script->find(R"(var keptAt = "https://parlowick.localhost/__bytes/";)"), std::string::npos);
  }
  for (const auto* script : {&webkit, &webview2}) EXPECT_EQ(script->find('@'), std::string::npos);
  EXPECT_NE(webkit.find("window.webkit.messageHandlers"), std::string::npos);
  EXPECT_EQ(webkit.find("chrome.webview"), std::string::npos);
  EXPECT_EQ(webkit.find("__reply"), std::string::npos) << "WebKit answers through its own promise";
  EXPECT_NE(webview2.find("window.chrome && window.chrome.webview"), std::string::npos);
  EXPECT_EQ(webview2.find("webkit"), std::string::npos);
  // Each message carries its id in front, and the shell answers that id through __reply.
  EXPECT_NE(webview2.find(R"(postMessage(id + ":" + message))"), std::string::npos);
  EXPECT_NE(webview2.find(R"(defineProperty(bridge, "__reply")"), std::string::npos);
  // Everything the page sees is the same.
  for (const char* shared :
       {"__deliver", "Object.freeze(bridge)", "var bridge = { label: label, invoke: invoke, listen: listen };"}) {
    EXPECT_NE(webkit.find(shared), std::string::npos) << shared;
    EXPECT_NE(webview2.find(shared), std::string::npos) << shared;
  }
}

TEST(BridgeScript, RepliesCarryTheSecretIdAndEnvelope) {
  EXPECT_EQ(
      reply_script("s\"t", 42, R"(j{"a":"b"})"),
      R"(window.__PARLOWICK__&&window.__PARLOWICK__.__reply&&window.__PARLOWICK__.__reply("s\"t",42,"j{\"a\":\"b\"}");)");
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
