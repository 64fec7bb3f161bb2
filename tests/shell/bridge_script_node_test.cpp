// The WebView2 page script run for real, in Node, with a stand-in window.chrome.webview: messages
// go out framed with their id, replies settle the matching promise (JSON, bytes, kept bytes fetched
// from the page's origin, rejections),
// replies carrying another secret are ignored, and events reach the listeners.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.hpp"
#include "shell/bridge_script.hpp"

namespace parlowick::shell {
namespace {

// Runs the page script in a bare window of its own and drives it as the shell would.
constexpr std::string_view kHarness = R"JS(
const fs = require("fs");
const assert = require("assert");
const posted = [];
globalThis.window = globalThis;
window.top = window;
window.location = { origin: "https://parlowick.localhost" };
window.chrome = { webview: { postMessage: (m) => posted.push(m) } };
// The shell answers kept bytes under the page's own origin; here a stand-in hands out one answer.
const fetched = [];
window.fetch = async (url) => {
  fetched.push(url);
  return url.endsWith("/TOKEN") ? new Response(new Uint8Array([4, 5, 6])) : new Response("", { status: 404 });
};
new Function(fs.readFileSync(process.argv[2], "utf8"))();
const bridge = window.__PARLOWICK__;
const reply = (id, envelope) => bridge.__reply("SECRET", id, envelope);
(async () => {
  assert.strictEqual(bridge.label, "main");
  assert.ok(Object.isFrozen(bridge));
  const echo = bridge.invoke("echo", { x: 1 });
  assert.strictEqual(posted[0], '1:{"t":"SECRET","n":"echo","a":{"x":1}}');
  bridge.__reply("OTHER", 1, "jnull");  // not this page's secret: ignored
  reply(1, 'j{"x":1}');
  assert.deepStrictEqual(await echo, { x: 1 });

  const bytes = bridge.invoke("synthesize_piper_speech");
  reply(2, "bAQID");
  assert.deepStrictEqual(Array.from(new Uint8Array(await bytes)), [1, 2, 3]);

  const refused = bridge.invoke("nope");
  reply(3, 'e"Command nope not found"');
  await assert.rejects(refused, (e) => e === "Command nope not found");

  const seen = [];
  const listening = bridge.listen("native-speech", (e) => seen.push(e.payload.text));
  assert.match(posted[3], /^4:.*"n":"plugin:event\|listen"/);
  reply(4, "j7");
  await listening;
  bridge.__deliver("SECRET", "native-speech", { text: "hi", isFinal: true });
  bridge.__deliver("OTHER", "native-speech", { text: "no", isFinal: true });
  assert.deepStrictEqual(seen, ["hi"]);

  const keptBytes = bridge.invoke("synthesize_piper_speech");
  reply(5, "kTOKEN");
  assert.deepStrictEqual(Array.from(new Uint8Array(await keptBytes)), [4, 5, 6]);
  assert.deepStrictEqual(fetched, ["https://parlowick.localhost/__bytes/TOKEN"]);
  const gone = bridge.invoke("synthesize_piper_speech");
  reply(6, "kOTHER");
  await assert.rejects(gone, (e) => e === "The answer's bytes could not be fetched.");
  console.log("bridge ok");
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

TEST(BridgeScriptInNode, TheWebView2ChannelRoundTrips) {
  const auto dir = platform::temp_dir() / ("parlowick-bridge-node-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bridge.js") << bridge_script("main", "SECRET", {"https://parlowick.localhost"},
                                                    "https://parlowick.localhost", PageChannel::WebView2);
  std::ofstream(dir / "harness.js") << kHarness;
  const std::string command =
      std::string(PARLOWICK_NODE) + " " + (dir / "harness.js").string() + " " + (dir / "bridge.js").string() + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
  } else {
    FAIL() << "cannot start " << command;
  }
  EXPECT_NE(output.find("bridge ok"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parlowick::shell
