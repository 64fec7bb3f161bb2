// The bar end to end: the real program in its window, the dictation helper stand-in scripted per
// test, F23 pressed through XTest, and an X text receiver in front that reports what it is typed.
// Written against the page's markup: main.voice-floater (its title is the status), the Talk,
// Stop and continuous controls, the settings panel and the update view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "dictation/texts.hpp"
#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"
#include "updater/loopback_server.hpp"

// Xlib last: its macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

// A person's hands on the X display: keys held for a while, clicks through the window manager.
class Hands {
 public:
  Hands() : d_(XOpenDisplay(nullptr)) {}
  ~Hands() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Hands(const Hands&) = delete;
  Hands& operator=(const Hands&) = delete;
  bool ok() const { return d_ != nullptr; }

  // Presses the keys in order, holds them, and lets go in the reverse order.
  void hold(const std::vector<std::string>& keysyms, std::chrono::milliseconds held = 150ms) {
    std::vector<KeyCode> codes;
    for (const auto& name : keysyms) codes.push_back(XKeysymToKeycode(d_, XStringToKeysym(name.c_str())));
    for (const KeyCode code : codes) {
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      pause(30ms);
    }
    pause(held);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeKeyEvent(d_, *it, False, CurrentTime);
      pause(30ms);
    }
  }

  // Presses the keys in order, 30 ms apart, and leaves them down; up() lets them go.
  void down(const std::vector<std::string>& keysyms) {
    for (const auto& name : keysyms) {
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XStringToKeysym(name.c_str())), True, CurrentTime);
      pause(30ms);
    }
  }
  // Lets the keys go in the reverse order, 30 ms apart.
  void up(const std::vector<std::string>& keysyms) {
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XStringToKeysym(it->c_str())), False, CurrentTime);
      pause(30ms);
    }
  }

  // Moves the pointer to the point on the screen and clicks the first button.
  void click(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
    pause(60ms);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    pause(100ms);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    pause(60ms);
  }

  // Where the top left corner of the program's shown window is on the screen.
  std::optional<std::pair<int, int>> window_origin(pid_t program) {
    const Window root = DefaultRootWindow(d_);
    const auto list = property(root, "_NET_CLIENT_LIST", XA_WINDOW);
    for (const unsigned long window : list) {
      const auto pid = property(window, "_NET_WM_PID", XA_CARDINAL);
      if (pid.size() != 1 || static_cast<pid_t>(pid[0]) != program) continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(d_, window, &attributes) == 0 || attributes.map_state != IsViewable) continue;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(d_, window, root, 0, 0, &x, &y, &child);
      return std::pair{x, y};
    }
    return std::nullopt;
  }

 private:
  void pause(std::chrono::milliseconds time) {
    XSync(d_, False);
    std::this_thread::sleep_for(time);
  }
  std::vector<unsigned long> property(Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(d_, window, XInternAtom(d_, name, False), 0, 1024, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const auto* items = reinterpret_cast<unsigned long*>(data);
      values.assign(items, items + n);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

  Display* d_;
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

// The talk hotkey field of the open panel, through the real window: clicks through the window
// manager, keys held as a person holds them.
class HotkeyFieldE2E : public BarE2E {
 protected:
  // The middle of the element that `find` (a script's body) returns, on the screen.
  bool click_on(BarSession& bar, const std::string& find) {
    const json middle = bar.driver().execute(R"(
      const element = (() => {)" + find + R"(})();
      if (!element) return null;
      element.scrollIntoView({ block: 'nearest' });
      const box = element.getBoundingClientRect();
      return [box.left + box.width / 2, box.top + box.height / 2];)");
    const auto pid = bar.program_pid();
    const auto origin = pid ? hands_.window_origin(*pid) : std::nullopt;
    if (!middle.is_array() || !origin) return false;
    hands_.click(origin->first + static_cast<int>(std::lround(middle[0].get<double>())),
                 origin->second + static_cast<int>(std::lround(middle[1].get<double>())));
    return true;
  }
  // A script's start that finds the panel's row holding `text` as `row`.
  static std::string row_of(const std::string& text) {
    return "const row = [...document.querySelectorAll('.settings-panel .setting-row')]"
           ".find((r) => r.textContent.includes('" +
           text + "'));";
  }
  static std::string in_talk_row(const std::string& selector) {
    return row_of("Talk hotkey") + "return row && row.querySelector('" + selector + "');";
  }
  std::string talk_key_text(BarSession& bar) {
    const json text = bar.driver().execute(row_of("Talk hotkey") +
                                           "return row ? row.querySelector('.hotkey-set').textContent : null;");
    return text.is_string() ? text.get<std::string>() : "";
  }
  // The talk hotkey as stored in the settings record.
  std::string stored_talk_key(BarSession& bar) {
    const json key = bar.driver().execute(R"(
      const record = JSON.parse(localStorage.getItem('brindlefox-voice-settings-v2:Primary Reader') || '{}');
      return record.talkHotkey ?? '';)");
    return key.is_string() ? key.get<std::string>() : "?";
  }
  bool talk_key_becomes(BarSession& bar, const std::string& shown, std::string& last) {
    return wait_until(
        [&] {
          last = talk_key_text(bar);
          return last == shown;
        },
        5s);
  }

  Hands hands_;
};

TEST_F(HotkeyFieldE2E, ClearClearsAndAShortcutTypedIntoAnotherFieldChangesNoHotkey) {
  ASSERT_TRUE(hands_.ok());
  auto bar = start();
  ASSERT_TRUE(wait_until([&] { return bar->program_pid().has_value(); }, 10s));
  ASSERT_TRUE(click_on(*bar, "return document.querySelector(\"button[aria-label='Settings']\");"));
  ASSERT_TRUE(wait_until([&] { return bar->driver().find("section.settings-panel").has_value(); }, 5s))
      << "the panel did not open";
  // The window grows to the panel (and may move to keep it on the screen) before anything in it is clicked.
  ASSERT_TRUE(wait_until(
      [&] {
        return bar->driver().execute(
                   "const shell = document.querySelector('.voice-shell').getBoundingClientRect();"
                   "return Math.abs(innerHeight - shell.height) < 2 && shell.height > 200;") == true;
      },
      5s))
      << "the window was not fitted to the panel";
  std::this_thread::sleep_for(300ms);
  std::string last;

  // Set F8, shown as it is written.
  ASSERT_TRUE(click_on(*bar, in_talk_row(".hotkey-set")));
  ASSERT_TRUE(talk_key_becomes(*bar, "Press a key\u2026", last)) << last;
  hands_.hold({"Control_L", "Shift_L", "F8"});
  ASSERT_TRUE(talk_key_becomes(*bar, "Ctrl+Shift+F8", last)) << last;
  EXPECT_EQ(stored_talk_key(*bar), "CommandOrControl+Shift+F8");

  // ✕ clears, and the next key pressed is no hotkey.
  ASSERT_TRUE(click_on(*bar, in_talk_row(".hotkey-clear")));
  ASSERT_TRUE(talk_key_becomes(*bar, "Not set", last)) << last;
  hands_.hold({"q"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(talk_key_text(*bar), "Not set");
  EXPECT_EQ(stored_talk_key(*bar), "");
  bar->screenshot("hotkey-cleared");

  // Capturing, then into the pause field: Ctrl+A selects its text and 3 replaces it.
  ASSERT_TRUE(click_on(*bar, in_talk_row(".hotkey-set")));
  ASSERT_TRUE(talk_key_becomes(*bar, "Press a key\u2026", last)) << last;
  ASSERT_TRUE(click_on(*bar, row_of("Pause before") + "return row && row.querySelector('input');"));
  hands_.hold({"Control_L", "a"});
  hands_.hold({"3"}, 120ms);
  const auto pause_value = [&] {
    const json value =
        bar->driver().execute(row_of("Pause before") + "return row && row.querySelector('input').value;");
    return value.is_string() ? value.get<std::string>() : "";
  };
  EXPECT_TRUE(wait_until([&] { return pause_value() == "3"; }, 5s)) << pause_value();
  EXPECT_EQ(talk_key_text(*bar), "Not set");
  EXPECT_EQ(stored_talk_key(*bar), "");
  bar->screenshot("hotkey-pause-field");
  EXPECT_TRUE(bar->end());
}

// The update view, in whichever window the session finds it; false when none opened in time.
bool find_update_view(WebDriver& driver) {
  return wait_until(
      [&] {
        for (const auto& handle : driver.window_handles()) {
          driver.switch_to_window(handle);
          if (driver.find(".update-prompt")) return true;
        }
        return false;
      },
      40s);
}

json package_feed(const test::LoopbackServer& download_server, std::size_t size) {
  return json{{"version", "9.9.0"},
              {"url", download_server.origin() + "/parlowick_9.9.0_amd64.deb"},
              {"size", size},
              {"sha256", std::string(64, '0')},
              {"notes", "A newer Parlowick for the end-to-end test."}};
}

// Run as from its package (the test's copy stands for /usr/lib/parlowick/parlowick).
TEST_F(BarE2E, AnAutomaticCheckOpensTheUpdateViewAndInstallShowsProgress) {
  auto pki = test::make_test_pki(copy_.root() / "pki");
  ASSERT_TRUE(pki) << "openssl could not make the test certificates";
  test::LoopbackServer feed_server(&*pki);
  test::LoopbackServer download_server;
  // The package trickles in and then stalls: the progress shows, the hand-over never comes.
  const std::size_t size = 400 * 1024;
  download_server.route("/parlowick_9.9.0_amd64.deb",
                        {200, {}, std::string(size, 'x'), false, 16 * 1024, 150, size / 2});
  feed_server.route("/latest.json",
                    {200, {{"Content-Type", "application/json"}}, package_feed(download_server, size).dump()});
  auto bar = start({{"VZK_UPDATE_DEV", "1"},
                    {"PARLOWICK_UPDATE_FEED", feed_server.origin() + "/latest.json"},
                    {"PARLOWICK_UPDATE_CA_FILE", pki->ca_file.string()},
                    {"PARLOWICK_UPDATE_PACKAGE_PROGRAM", fs::canonical(copy_.exe()).string()}});

  WebDriver& driver = bar->driver();
  ASSERT_TRUE(find_update_view(driver)) << "no update view opened; feed requests: " << feed_server.requests().size();
  ASSERT_TRUE(wait_until([&] { return driver.find("[data-upd='Install']").has_value(); }, 10s));
  const auto title = driver.find("[data-upd-title='1']");
  ASSERT_TRUE(title);
  bar->screenshot("update-view");
  EXPECT_NE(driver.text(*title).find("9.9.0"), std::string::npos) << driver.text(*title);
  EXPECT_FALSE(driver.find("[data-upd-note='1']"));
  ASSERT_FALSE(feed_server.requests().empty());
  const std::string agent = feed_server.requests()[0].user_agent;
  EXPECT_TRUE(starts_with(agent, "Parlowick/") && agent.ends_with(" (Linux)")) << agent;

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

// Run from a build folder, the view offers no Install and names the package instead.
TEST_F(BarE2E, ABuildFolderRunNamesThePackageInsteadOfInstalling) {
  auto pki = test::make_test_pki(copy_.root() / "pki");
  ASSERT_TRUE(pki) << "openssl could not make the test certificates";
  test::LoopbackServer feed_server(&*pki);
  test::LoopbackServer download_server;
  feed_server.route("/latest.json", {200, {}, package_feed(download_server, 1000).dump()});
  auto bar = start({{"VZK_UPDATE_DEV", "1"},
                    {"PARLOWICK_UPDATE_FEED", feed_server.origin() + "/latest.json"},
                    {"PARLOWICK_UPDATE_CA_FILE", pki->ca_file.string()}});

  WebDriver& driver = bar->driver();
  ASSERT_TRUE(find_update_view(driver)) << "no update view opened; feed requests: " << feed_server.requests().size();
  const std::string expected =
      "This copy of Parlowick runs from a build folder, so it cannot install updates itself: get the new version "
      "from " +
      download_server.origin() + "/parlowick_9.9.0_amd64.deb.";
  std::string shown;
  const bool noted = wait_until(
      [&] {
        const auto note = driver.find("[data-upd-note='1']");
        if (note) shown = driver.text(*note);
        return shown == expected;
      },
      10s);
  bar->screenshot("update-view-build-folder");
  EXPECT_TRUE(noted) << shown;
  EXPECT_FALSE(driver.find("[data-upd='Install']"));
  EXPECT_TRUE(driver.find("[data-upd='Later']"));
  EXPECT_TRUE(download_server.requests().empty());
  EXPECT_TRUE(bar->end());
}

#ifdef HELPER_TAKES_GRAMMAR
// The real dictation helper of the copy's resources (PocketSphinx on the private sound server's
// microphone, with a small grammar so that the words are exact) behind the real window: a person holds the push-to-talk
// key, speaks, lets go, and the words arrive in the window in front.
class RealHelperE2E : public BarE2E {
 protected:
  void SetUp() override {
    BarE2E::SetUp();
    ASSERT_TRUE(SoundServer::instance().ok()) << SoundServer::instance().error();
    ASSERT_TRUE(hands_.ok());
    std::ofstream(grammar()) << ("#JSGF V1.0;\ngrammar parlowick;\npublic <phrase> = " + kPhrase +
                                 " | hello world | the weather is nice today;\n");
    std::string error;
    ASSERT_TRUE(testing::synthesise_phrase(kPhrase, copy_.root() / "phrase.wav", &error)) << error;
  }

  fs::path grammar() const { return copy_.root() / "phrases.gram"; }

  // The program with the grammar (its helper inherits the setting), push-to-talk on the talk key,
  // one phrase typed at a time.
  std::unique_ptr<BarSession> start_with_talk_key() {
    auto bar = start({{"PARLOWICK_DICTATION_GRAMMAR", grammar().string()}});
    EXPECT_TRUE(bar->reload_with_settings({{"talkHotkey", "CommandOrControl+Shift+F24"},
                                           {"talkHotkeyMode", "pushToTalk"},
                                           {"continuousListening", false}}))
        << "the page never came back";
    EXPECT_TRUE(wait_until([&] { return bar->driver().find(kBar).has_value(); }, 20s)) << "the bar was never drawn";
    return bar;
  }

  // Holds the talk key down until dropped: a failing test never leaves it held on the display.
  class KeyHeld {
   public:
    explicit KeyHeld(Hands& hands) : hands_(hands) { hands_.down(kTalkKeys); }
    ~KeyHeld() { let_go(); }
    KeyHeld(const KeyHeld&) = delete;
    KeyHeld& operator=(const KeyHeld&) = delete;
    void let_go() {
      if (held_) hands_.up(kTalkKeys);
      held_ = false;
    }

   private:
    Hands& hands_;
    bool held_ = true;
  };

  static inline const std::string kPhrase = "please type this sentence into the window";
  static inline const std::vector<std::string> kTalkKeys = {"Control_L", "Shift_L", "F24"};
  static inline const std::string kOneShotListening =
      "Listening \u2014 pause to insert into \"" + kReceiverTitle + "\", then I stop (one-shot)";
  static inline const std::string kNoWords = "No words heard \u2014 nothing was typed. Press Talk to try again.";
  Hands hands_;
};

TEST_F(RealHelperE2E, TheTalkKeyHeldOverSilenceTypesNothingAndOverAPhraseTypesIt) {
  auto bar = start_with_talk_key();
  std::string last;
  ASSERT_TRUE(wait_status(
      *bar, [](const std::string& s) { return s == kReady; }, 20s, last))
      << "last status: " << last;
  Receiver receiver(desktop_, watchdog_);
  ASSERT_TRUE(receiver.in_front());
  ASSERT_TRUE(bar->wait_for_target(kReceiverTitle));
  const auto listening = [](const std::string& s) { return s == kOneShotListening; };

  // Held in a quiet room, then let go: nothing heard, nothing typed.
  {
    KeyHeld key(hands_);
    ASSERT_TRUE(wait_status(*bar, listening, 10s, last)) << "last status: " << last;
    std::this_thread::sleep_for(1500ms);
    key.let_go();
    ASSERT_TRUE(wait_status(
        *bar, [](const std::string& s) { return s == kNoWords; }, 10s, last))
        << "last status: " << last;
  }
  bar->screenshot("real-helper-no-words");
  EXPECT_EQ(receiver.typed(), "");

  // Held while the phrase is spoken, let go after it: the words are typed into the window in front.
  {
    KeyHeld key(hands_);
    ASSERT_TRUE(wait_status(*bar, listening, 10s, last)) << "last status: " << last;
    ASSERT_TRUE(SoundServer::instance().play(copy_.root() / "phrase.wav"));
    key.let_go();
    ASSERT_TRUE(wait_status(
        *bar, [](const std::string& s) { return s == kTypedOnce; }, 15s, last))
        << "last status: " << last;
  }
  EXPECT_TRUE(wait_until([&] { return receiver.typed() == "Please type this sentence into the window "; }, 5s))
      << receiver.typed();
  bar->screenshot("real-helper-typed");
  EXPECT_TRUE(bar->end());
}

#endif

}  // namespace
}  // namespace parlowick::e2e
