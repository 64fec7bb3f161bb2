// The harness on the real program: WebKitWebDriver starts a private copy, a session opens on its
// window "main", scripts run in the page, a command goes through the real bridge and back, a
// screenshot is saved, and ending the session ends the program and the driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"
#include "updater/loopback_server.hpp"

namespace parlowick::e2e {
namespace {

TEST(HarnessE2E, DrivesTheRealProgramAndEndsIt) {
  Watchdog watchdog(90s);
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  ProgramCopy copy("harness");
  BarSession bar(copy, &watchdog);
  ASSERT_TRUE(bar.wait_for_page()) << "the page never came up with its bridge";
  const auto pid = bar.program_pid();
  ASSERT_TRUE(pid) << "the driver started no copy of the program";

  // The session drives the program's own page in window "main".
  const auto where = bar.driver().execute("return [location.origin, window.__PARLOWICK__.label];");
  EXPECT_EQ(where, nlohmann::json::array({"parlowick://localhost", "main"}));
  EXPECT_EQ(bar.driver().execute("return arguments[0] + arguments[1];", {2, 3}), 5);
  EXPECT_EQ(bar.driver().execute_async("const done = arguments[0]; setTimeout(() => done('later'), 50);"), "later");

  // A native command through the real bridge; an unknown one is refused by name.
  const auto state = bar.invoke("keep_on_top_state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_TRUE(state["ok"].is_object()) << state.dump();
  EXPECT_EQ(bar.invoke("no_such_command"), (nlohmann::json{{"error", "Command no_such_command not found"}}));

  // The page's elements are reachable, and the picture is a PNG.
  EXPECT_TRUE(bar.driver().find("body"));
  EXPECT_FALSE(bar.driver().find("#no-such-element-here"));
  const std::string png = bar.driver().screenshot();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  bar.screenshot("e2e-harness-page");

  EXPECT_TRUE(bar.end()) << "the program outlived its session";
}

// The roads the bar takes, walked through the bridge by hand: the scripted helper's words reach
// the page as events, and typing lands in the X receiver in front.
TEST(HarnessE2E, ScriptedHelperAndReceiverThroughTheBridge) {
  Watchdog watchdog(90s);
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  ProgramCopy copy("roads");
  copy.write_helper_script(R"(start: write {"type":"listening"}
start: write {"type":"level","level":60}
start: write {"type":"speech","text":"hello from the test","isFinal":true}
)");
  BarSession bar(copy, &watchdog);
  ASSERT_TRUE(bar.wait_for_page());

  testing::Child receiver({RECEIVER_PATH, "--title", "E2E Notes"});
  watchdog.guard_process(receiver.pid());
  ASSERT_TRUE(receiver.wait_for_output("ready ", 10s));
  const unsigned long window = std::stoul(receiver.output().substr(6));
  receiver.clear_output();
  ASSERT_TRUE(desktop.activate(window));
  ASSERT_TRUE(bar.wait_for_target("E2E Notes")) << bar.invoke("capture_typing_target").dump();

  // The page hears the helper through the native events.
  bar.driver().execute(R"(
    window.__e2eHeard = [];
    for (const name of ['native-speech', 'native-speech-level'])
      window.__PARLOWICK__.listen(name, (e) => window.__e2eHeard.push([e.event, e.payload]));)");
  EXPECT_EQ(bar.invoke("prepare_native_dictation"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(bar.invoke("start_native_dictation"), (nlohmann::json{{"ok", nullptr}}));
  nlohmann::json heard;
  EXPECT_TRUE(wait_until(
      [&] {
        heard = bar.driver().execute("return window.__e2eHeard;");
        return heard.size() >= 2;
      },
      10s))
      << heard.dump();
  EXPECT_EQ(heard, nlohmann::json::parse(R"([["native-speech-level",60],
      ["native-speech",{"text":"hello from the test","isFinal":true}]])"));
  EXPECT_NE(copy.helper_received().find("start\n"), std::string::npos) << copy.helper_received();

  EXPECT_EQ(bar.invoke("type_into_typing_target", {{"text", "Hello from the test "}, {"pressEnter", false}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return receiver.output() == "Hello from the test "; }, 10s)) << receiver.output();
  EXPECT_TRUE(bar.end());
}

// The web view under Xvfb has sound through the test program's private PulseAudio server: the
// page's own microphone request is granted a live track, and a WAV from a blob: URL plays to the
// end, showing up at the server as a playback stream meanwhile.
TEST(HarnessE2E, TheWindowHasAMicrophoneAndSpeakers) {
  Watchdog watchdog(90s);
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  SoundServer& sound = SoundServer::instance();
  ASSERT_TRUE(sound.ok()) << sound.error();
  ProgramCopy copy("sound");
  BarSession bar(copy, &watchdog);
  ASSERT_TRUE(bar.wait_for_page());
  WebDriver& driver = bar.driver();

  const nlohmann::json mic = driver.execute_async(R"(
    const done = arguments[0];
    navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (stream) => {
        window.__e2eMic = stream;
        done(stream.getTracks().map((t) => ({ kind: t.kind, state: t.readyState })));
      },
      (error) => done({ error: String(error) }));)");
  EXPECT_EQ(mic, nlohmann::json::parse(R"([{"kind":"audio","state":"live"}])"));
  // The server sees the page recording from its default source.
  EXPECT_TRUE(wait_until([&] { return !sound.pactl("list short source-outputs").empty(); }, 5s));
  driver.execute("for (const t of window.__e2eMic?.getTracks() ?? []) t.stop();");

  // Half a second of a 440 Hz tone as 16-bit mono 22050 Hz WAV, played from a blob: URL.
  driver.execute(R"(
    const rate = 22050, count = rate / 2;
    const bytes = new DataView(new ArrayBuffer(44 + count * 2));
    const text = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF'); bytes.setUint32(4, 36 + count * 2, true); text(8, 'WAVEfmt ');
    bytes.setUint32(16, 16, true); bytes.setUint16(20, 1, true); bytes.setUint16(22, 1, true);
    bytes.setUint32(24, rate, true); bytes.setUint32(28, rate * 2, true);
    bytes.setUint16(32, 2, true); bytes.setUint16(34, 16, true);
    text(36, 'data'); bytes.setUint32(40, count * 2, true);
    for (let i = 0; i < count; i++)
      bytes.setInt16(44 + i * 2, Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), true);
    const audio = new Audio(URL.createObjectURL(new Blob([bytes.buffer], { type: 'audio/wav' })));
    window.__e2eSound = { audio, events: [] };
    for (const name of ['playing', 'ended', 'error'])
      audio.addEventListener(name, () => window.__e2eSound.events.push(name));
    audio.play().catch((error) => window.__e2eSound.events.push('refused: ' + error.name));)");
  nlohmann::json events;
  bool stream_seen = false;
  const bool ended = wait_until(
      [&] {
        events = driver.execute("return window.__e2eSound.events;");
        if (!stream_seen && !sound.pactl("list short sink-inputs").empty()) stream_seen = true;
        return std::find(events.begin(), events.end(), "ended") != events.end() ||
               std::find(events.begin(), events.end(), "error") != events.end() ||
               (!events.empty() && events.back().get<std::string>().rfind("refused", 0) == 0);
      },
      10s);
  EXPECT_TRUE(ended) << events.dump();
  EXPECT_EQ(events, nlohmann::json::parse(R"(["playing","ended"])"));
  EXPECT_TRUE(stream_seen) << "no playback stream reached the sound server";

  // Which recording formats this web view offers (for the log; the backup engine picks from them).
  const nlohmann::json formats = driver.execute(R"(
    return ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus', 'audio/mp4', 'audio/wav']
      .map((type) => [type, typeof MediaRecorder === 'function' && MediaRecorder.isTypeSupported(type)]);)");
  std::printf("MediaRecorder.isTypeSupported: %s\n", formats.dump().c_str());
  ::testing::Test::RecordProperty("media_recorder_types", formats.dump());
  EXPECT_TRUE(bar.end());
}

// The update check against a loopback HTTPS feed that only the test's certificate authority
// vouches for, and the update window it opens, reachable from the same session.
TEST(HarnessE2E, UpdateFeedOverLoopbackHttpsAndTheUpdateWindow) {
  Watchdog watchdog(90s);
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  ProgramCopy copy("update");
  auto pki = test::make_test_pki(copy.root() / "pki");
  ASSERT_TRUE(pki) << "openssl could not make the test certificates";
  test::LoopbackServer feed(&*pki);
  feed.route("/latest.json", {200, {}, R"({"version":"9.9.0","notes":"From the loopback feed."})"});
  BarSession bar(copy, &watchdog,
                 {{"VZK_UPDATE_DEV", "1"},
                  {"PARLOWICK_UPDATE_FEED", feed.origin() + "/latest.json"},
                  {"PARLOWICK_UPDATE_CA_FILE", pki->ca_file.string()}});
  ASSERT_TRUE(bar.wait_for_page());

  const auto prompt = bar.invoke("update_check", {{"manual", true}});
  ASSERT_TRUE(prompt.contains("ok")) << prompt.dump();
  EXPECT_EQ(prompt["ok"].value("kind", ""), "available") << prompt.dump();
  EXPECT_EQ(prompt["ok"].value("version", ""), "9.9.0") << prompt.dump();

  EXPECT_EQ(bar.invoke("update_show_prompt"), (nlohmann::json{{"ok", nullptr}}));
  WebDriver& driver = bar.driver();
  std::vector<std::string> handles;
  ASSERT_TRUE(wait_until(
      [&] {
        handles = driver.window_handles();
        return handles.size() == 2;
      },
      10s))
      << handles.size() << " windows";
  std::vector<std::string> labels;
  for (const auto& handle : handles) {
    driver.switch_to_window(handle);
    ASSERT_TRUE(wait_until([&] { return driver.execute("return !!window.__PARLOWICK__;") == true; }, 10s));
    labels.push_back(driver.execute("return window.__PARLOWICK__.label;").get<std::string>());
    if (labels.back() == "update") bar.screenshot("e2e-harness-update-window");
  }
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "update"}));
  EXPECT_TRUE(bar.end());
}

}  // namespace
}  // namespace parlowick::e2e
