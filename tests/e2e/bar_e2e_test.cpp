// The bar end to end: the real program in its window, the dictation helper stand-in scripted per
// test, F23 pressed through XTest, and an X text receiver in front that reports what it is typed.
// Written against the page's markup: main.voice-floater (its title is the status), the Talk,
// Stop and continuous controls, the settings panel and the update view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "dictation/texts.hpp"
#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"
#include "updater/loopback_server.hpp"

namespace parlowick::e2e {
namespace {

using nlohmann::json;

const std::string kBar = "main.voice-floater";
const std::string kReady = "Ready \u2014 click into a text box, then press Talk";
const std::string kReceiverTitle = "E2E Notes";
const std::string kListening =
    "Listening \u2014 pause to insert into \"" + kReceiverTitle + "\"; keeps going until \u25a0 Stop";
const std::string kInserted = "Inserted \u2014 keep talking, or press \u25a0 to stop.";
const std::string kTypedOnce = "Typed into \"" + kReceiverTitle + "\". Press Talk for more.";
const std::string kFailedToStart = "Speech engine failed to start: ";

// The helper hears one phrase after each start: rising levels, a partial, then the final words.
const std::string kPhraseScript = R"(start: write {"type":"listening"}
start: write {"type":"level","level":20}
start: sleep 120
start: write {"type":"level","level":55}
start: sleep 120
start: write {"type":"level","level":80}
start: write {"type":"speech","text":"hello from the","isFinal":false}
start: sleep 120
start: write {"type":"level","level":40}
start: write {"type":"speech","text":"hello from the test","isFinal":true}
)";
const std::string kTyped = "Hello from the test ";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The X text receiver, in front.
class Receiver {
 public:
  Receiver(Desktop& desktop, Watchdog& watchdog) : child_({RECEIVER_PATH, "--title", kReceiverTitle}) {
    watchdog.guard_process(child_.pid());
    if (!child_.wait_for_output("ready ", 10s)) return;
    window_ = std::stoul(child_.output().substr(6));
    child_.clear_output();
    in_front_ = desktop.activate(window_);
  }
  bool in_front() const { return in_front_; }
  std::string typed() { return child_.output(); }

 private:
  testing::Child child_;
  unsigned long window_ = 0;
  bool in_front_ = false;
};

class BarE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(desktop_.ok()) << desktop_.error(); }

  // Starts the program and waits until the page draws the bar.
  std::unique_ptr<BarSession> start(std::vector<std::pair<std::string, std::string>> env = {}) {
    auto bar = std::make_unique<BarSession>(copy_, &watchdog_, std::move(env));
    EXPECT_TRUE(bar->wait_for_page()) << "the page never came up";
    EXPECT_TRUE(wait_until([&] { return bar->driver().find(kBar).has_value(); }, 20s)) << "the bar was never drawn";
    return bar;
  }
  bool wait_status(BarSession& bar, const std::function<bool(const std::string&)>& accept,
                   std::chrono::milliseconds limit, std::string& last) {
    return bar.wait_for_attribute(kBar, "title", accept, limit, &last);
  }

  // The checkbox of the settings row whose label holds `text`.
  std::optional<Element> setting(BarSession& bar, const std::string& text) {
    return WebDriver::as_element(bar.driver().execute(R"(
      const [want] = arguments;
      for (const label of document.querySelectorAll('section.settings-panel label')) {
        if (!label.textContent.includes(want)) continue;
        return label.querySelector('input[type=checkbox]') ||
               (label.htmlFor ? document.getElementById(label.htmlFor) : null);
      }
      return null;)",
                                                      json::array({text})));
  }
  std::optional<bool> checked(BarSession& bar, const Element& box) {
    const json v = bar.driver().execute("return arguments[0].checked;", json::array({WebDriver::reference(box)}));
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
  bool open_settings(BarSession& bar) {
    const auto open = [&] { return bar.driver().find("section.settings-panel").has_value(); };
    if (open()) return true;
    if (!bar.click("button[aria-label='Settings']")) return false;
    const bool opened = wait_until(open, 5s);
    if (!opened) bar.screenshot("bar-settings-not-opened");
    return opened;
  }

  Watchdog watchdog_{std::chrono::seconds(150)};
  Desktop desktop_;
  ProgramCopy copy_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(BarE2E, ContinuousListeningTypesThePhraseAfterThePauseAndKeepsListening) {
  copy_.write_helper_script(kPhraseScript);
  auto bar = start();
  std::string last;
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return s == kReady; }, 20s, last))
      << "last status: " << last;
  bar->screenshot("bar-ready");

  Receiver receiver(desktop_, watchdog_);
  ASSERT_TRUE(receiver.in_front());
  ASSERT_TRUE(bar->wait_for_target(kReceiverTitle));
  desktop_.tap("F23");
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return s == kListening; }, 10s, last))
      << "last status: " << last;
  bar->screenshot("bar-listening");

  ASSERT_TRUE(wait_until([&] { return receiver.typed().size() >= kTyped.size(); }, 15s)) << receiver.typed();
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return s == kInserted; }, 10s, last))
      << "last status: " << last;
  EXPECT_EQ(receiver.typed(), kTyped);
  // Still listening: the helper was never told to stop.
  EXPECT_EQ(copy_.helper_received().find("stop"), std::string::npos) << copy_.helper_received();

  ASSERT_TRUE(bar->click("button.stop-control"));
  EXPECT_TRUE(wait_until([&] { return copy_.helper_received().find("stop\n") != std::string::npos; }, 10s));
  EXPECT_EQ(receiver.typed(), kTyped);
  EXPECT_TRUE(bar->end());
}

TEST_F(BarE2E, OneShotTypesOnceAndStopsListening) {
  copy_.write_helper_script(kPhraseScript);
  auto bar = start();
  std::string last;
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return s == kReady; }, 20s, last))
      << "last status: " << last;
  ASSERT_TRUE(bar->click("button.continuous-control"));
  ASSERT_TRUE(bar->wait_for_attribute(
      "button.continuous-control", "class", [](const std::string& c) { return c.find("is-off") != std::string::npos; },
      5s, &last))
      << "last status: " << last;

  Receiver receiver(desktop_, watchdog_);
  ASSERT_TRUE(receiver.in_front());
  ASSERT_TRUE(bar->wait_for_target(kReceiverTitle));
  desktop_.tap("F23");
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return s == kTypedOnce; }, 20s, last))
      << "last status: " << last;
  EXPECT_EQ(receiver.typed(), kTyped);
  EXPECT_TRUE(wait_until([&] { return copy_.helper_received().find("stop\n") != std::string::npos; }, 10s))
      << copy_.helper_received();
  EXPECT_TRUE(bar->end());
}

TEST_F(BarE2E, WithoutTheHelperTheBarSaysSoAndTalkStaysDisabled) {
  copy_.remove_helper();
  auto bar = start();
  std::string last;
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return starts_with(s, kFailedToStart); }, 20s, last))
      << "last status: " << last;
  // In the Linux program's own words: it has no Windows engine to miss.
  EXPECT_EQ(last, kFailedToStart + std::string(dictation::texts::kMissing.on_linux));
  bar->screenshot("bar-not-ready");
  EXPECT_TRUE(bar->attribute_of("button.main-mic", "disabled").has_value());
  EXPECT_TRUE(bar->end());
}

TEST_F(BarE2E, ASettingChangedInThePanelSurvivesARestart) {
  const std::string row = "Press Enter after typing";
  bool changed_to = false;
  {
    auto bar = start();
    ASSERT_TRUE(open_settings(*bar));
    bar->screenshot("bar-settings");
    const auto box = setting(*bar, row);
    ASSERT_TRUE(box) << "no checkbox row \"" << row << "\"";
    const auto before = checked(*bar, *box);
    ASSERT_TRUE(before);
    changed_to = !*before;
    bar->driver().click(*box);
    ASSERT_TRUE(wait_until([&] { return checked(*bar, *box) == changed_to; }, 5s));
    ASSERT_TRUE(bar->end());
  }
  auto bar = start();
  ASSERT_TRUE(open_settings(*bar));
  const auto box = setting(*bar, row);
  ASSERT_TRUE(box);
  EXPECT_EQ(checked(*bar, *box), changed_to);
  EXPECT_TRUE(bar->end());
}

TEST_F(BarE2E, AnAutomaticCheckOpensTheUpdateViewAndInstallShowsProgress) {
  auto pki = test::make_test_pki(copy_.root() / "pki");
  ASSERT_TRUE(pki) << "openssl could not make the test certificates";
  test::LoopbackServer feed_server(&*pki);
  test::LoopbackServer download_server;
  // The installer trickles in and then stalls: the progress shows, the hand-over never comes.
  const std::size_t size = 400 * 1024;
  download_server.route("/setup.exe", {200, {}, std::string(size, 'x'), false, 16 * 1024, 150, size / 2});
  feed_server.route("/latest.json", {200,
                                     {{"Content-Type", "application/json"}},
                                     json{{"version", "9.9.0"},
                                          {"url", download_server.origin() + "/setup.exe"},
                                          {"size", size},
                                          {"sha256", std::string(64, '0')},
                                          {"notes", "A newer Parlowick for the end-to-end test."}}
                                         .dump()});
  auto bar = start({{"VZK_UPDATE_DEV", "1"},
                    {"PARLOWICK_UPDATE_FEED", feed_server.origin() + "/latest.json"},
                    {"PARLOWICK_UPDATE_CA_FILE", pki->ca_file.string()}});

  // The view may open in a window of its own: look in each the session knows.
  WebDriver& driver = bar->driver();
  const bool found = wait_until(
      [&] {
        for (const auto& handle : driver.window_handles()) {
          driver.switch_to_window(handle);
          if (driver.find(".update-prompt")) return true;
        }
        return false;
      },
      40s);
  ASSERT_TRUE(found) << "no update view opened; feed requests: " << feed_server.requests().size();
  ASSERT_TRUE(wait_until([&] { return driver.find("[data-upd='Install']").has_value(); }, 10s));
  const auto title = driver.find("[data-upd-title='1']");
  ASSERT_TRUE(title);
  bar->screenshot("update-view");
  EXPECT_NE(driver.text(*title).find("9.9.0"), std::string::npos) << driver.text(*title);

  ASSERT_TRUE(bar->click("[data-upd='Install']"));
  std::vector<std::string> seen;
  const bool progressed = wait_until(
      [&] {
        const auto message = driver.find("[data-upd-message='1']");
        if (!message) return false;
        const std::string text = driver.text(*message);
        if (seen.empty() || seen.back() != text) seen.push_back(text);
        return starts_with(text, "Downloading the update\u2026 ") && text.back() == '%' &&
               text != "Downloading the update\u2026 0%";
      },
      30s);
  std::string all;
  for (const auto& s : seen) all += "[" + s + "] ";
  EXPECT_TRUE(progressed) << all;
  EXPECT_TRUE(std::find_if(seen.begin(), seen.end(),
                           [](const std::string& s) { return starts_with(s, "Downloading the update\u2026"); }) !=
              seen.end())
      << all;
  bar->screenshot("update-progress");
  EXPECT_GE(download_server.requests().size(), 1u);
  EXPECT_TRUE(bar->end());
}

}  // namespace
}  // namespace parlowick::e2e
