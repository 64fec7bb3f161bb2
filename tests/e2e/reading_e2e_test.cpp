// Reading aloud end to end: the real program in its window with the Piper stand-in logging every
// request, sound on the test program's private PulseAudio server, and other X clients holding a
// selection and an earlier clipboard text. Written against the page's markup: main.voice-floater
// (its title is the status) and the outer box .voice-shell that takes drops.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"

namespace parlowick::e2e {
namespace {

using nlohmann::json;

const std::string kBar = "main.voice-floater";
const std::string kReady = "Ready \u2014 click into a text box, then press Talk";
const std::string kReadingSelection = "Reading your selection";
const std::string kNothingSelected =
    "Nothing selected — highlight some text, then press Read (or drag it onto the bar).";
const std::string kFinished = "Finished reading \u2014 press Talk when ready";
const std::string kBackup = "Using the backup speech engine.";
const std::string kNoWords = "No words heard \u2014 nothing was typed. Press Talk to try again.";
const std::string kPeerTitle = "E2E Notes";
const std::string kReadKey = "F24";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string collapse_spaces(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Every status the bar shows and every media element's events, recorded in the page as they
// happen, so that statuses shown only briefly are seen too.
const char* const kRecorders = R"(
  const bar = document.querySelector('main.voice-floater');
  window.__e2e = { statuses: [bar.title], media: [] };
  new MutationObserver(() => {
    const list = window.__e2e.statuses;
    if (list[list.length - 1] !== bar.title) list.push(bar.title);
  }).observe(bar, { attributes: true, attributeFilter: ['title'] });
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!this.__e2eSeen) {
      this.__e2eSeen = true;
      const entry = { scheme: String(this.currentSrc || this.src).split(':')[0], events: [] };
      window.__e2e.media.push(entry);
      for (const name of ['playing', 'ended', 'error', 'pause'])
        this.addEventListener(name, () => entry.events.push(name));
    }
    return play.apply(this, arguments);
  };
  return true;)";

// An X client that holds a selection (or an earlier clipboard text) for the program to copy.
class ClipboardPeer {
 public:
  ClipboardPeer(Watchdog& watchdog, std::vector<std::string> args) : child_(with_program(std::move(args))) {
    watchdog.guard_process(child_.pid());
    if (child_.wait_for_output("ready ", 10s)) {
      const std::string out = child_.output();
      window_ = std::stoul(out.substr(out.find("ready ") + 6));
    }
    child_.clear_output();
  }
  unsigned long window() const { return window_; }
  std::string said() { return child_.output(); }

  // The clipboard's text as another client reads it.
  static std::optional<std::string> read_clipboard() {
    testing::Child reader({CLIPBOARD_PEER, "--read"});
    int status = 0;
    const bool ended =
        testing::wait_until([&] { return ::waitpid(reader.pid(), &status, WNOHANG) == reader.pid(); }, 5s);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return reader.output();
  }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), CLIPBOARD_PEER);
    return args;
  }
  testing::Child child_;
  unsigned long window_ = 0;
};

class ReadingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << desktop_.error();
    ASSERT_TRUE(SoundServer::instance().ok()) << SoundServer::instance().error();
    // The stand-in voice logs every request it is sent.
    std::ofstream(copy_.resources() / "piper" / "en_GB-cori-high.onnx", std::ios::app)
        << "\nlog=" << piper_log().string() << "\n";
  }

  fs::path piper_log() const { return copy_.root() / "piper.log"; }
  // The texts the stand-in voice was asked to speak, in order.
  std::vector<std::string> spoken() const {
    std::vector<std::string> texts;
    std::ifstream in(piper_log());
    std::string line;
    while (std::getline(in, line)) {
      if (!starts_with(line, "request ")) continue;
      try {
        texts.push_back(json::parse(line.substr(8)).value("text", ""));
      } catch (const json::exception&) {
        texts.push_back("<unreadable request>");
      }
    }
    return texts;
  }
  std::string spoken_text() const {
    std::string all;
    for (const auto& text : spoken()) all += (all.empty() ? "" : " ") + text;
    return all;
  }

  // Starts the program with `changes` over the stored settings, and the page's recorders in place.
  // Reading goes at the fastest speed, to keep the tests short.
  std::unique_ptr<BarSession> start(const json& changes = json::object()) {
    json settings = {{"speechRate", 1.6}};
    settings.update(changes);
    auto bar = std::make_unique<BarSession>(copy_, &watchdog_);
    EXPECT_TRUE(bar->wait_for_page()) << "the page never came up";
    EXPECT_TRUE(bar->reload_with_settings(settings)) << "the page never came back";
    EXPECT_TRUE(wait_until([&] { return bar->driver().find(kBar).has_value(); }, 20s)) << "the bar was never drawn";
    EXPECT_EQ(bar->driver().execute(kRecorders), true);
    return bar;
  }

  std::vector<std::string> statuses(BarSession& bar) {
    try {
      return bar.driver().execute("return window.__e2e.statuses;").get<std::vector<std::string>>();
    } catch (const std::exception&) {
      return {};
    }
  }
  std::string all_statuses(BarSession& bar) {
    std::string all;
    for (const auto& s : statuses(bar)) all += "[" + s + "] ";
    return all;
  }
  // Waits until a status that `accept` takes has been shown (now or since the recorders began).
  bool saw_status(BarSession& bar, const std::function<bool(const std::string&)>& accept,
                  std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          const auto list = statuses(bar);
          return std::any_of(list.begin(), list.end(), accept);
        },
        limit);
  }
  json media(BarSession& bar) { return bar.driver().execute("return window.__e2e.media;"); }

  // Waits for the reading to finish, watching for a playback stream at the sound server meanwhile.
  bool finish_reading(BarSession& bar, bool& stream_seen) {
    return wait_until(
        [&] {
          if (!stream_seen) stream_seen = !SoundServer::instance().pactl("list short sink-inputs").empty();
          return bar.attribute_of(kBar, "title") == kFinished;
        },
        60s);
  }

  Watchdog watchdog_{std::chrono::seconds(150)};
  Desktop desktop_;
  ProgramCopy copy_{test_name()};

 private:
  // The test's name as a folder name (parameterised names hold a slash).
  static std::string test_name() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }
};

// Every part of the reading went through the stand-in voice and played from a blob: URL to its end.
void expect_played_every_part(const json& media, std::size_t parts) {
  EXPECT_EQ(media.size(), parts) << media.dump();
  for (const auto& entry : media) {
    EXPECT_EQ(entry.value("scheme", ""), "blob") << media.dump();
    const auto seen = [&entry](const char* event) {
      const auto events = entry.find("events");
      return events != entry.end() && events->is_array() &&
             std::find(events->begin(), events->end(), event) != events->end();
    };
    EXPECT_TRUE(seen("playing")) << media.dump();
    EXPECT_TRUE(seen("ended")) << media.dump();
  }
}

// The read hotkey over an editor in front, with an earlier text on the clipboard from a third client.
class ReadSelection : public ReadingE2E {
 protected:
  const std::string earlier_ = "An earlier clipboard text, kept \u2014 with \u00e9 and \u2603.";

  // Starts the clipboard's owner, the bar and an editor holding `selected`, then presses the key.
  void press_read_over(const std::string& selected) {
    owner_ = std::make_unique<ClipboardPeer>(watchdog_, std::vector<std::string>{"--clipboard", earlier_});
    ASSERT_NE(owner_->window(), 0u) << "the clipboard owner did not start";
    ASSERT_EQ(ClipboardPeer::read_clipboard(), earlier_);
    bar_ = start({{"readHotkey", kReadKey}});
    std::string last;
    ASSERT_TRUE(bar_->wait_for_attribute(
        kBar, "title", [](const std::string& s) { return s == kReady; }, 20s, &last))
        << "last status: " << last;
    editor_ = std::make_unique<ClipboardPeer>(watchdog_,
                                              std::vector<std::string>{"--title", kPeerTitle, "--selected", selected});
    ASSERT_NE(editor_->window(), 0u) << "the editor did not start";
    ASSERT_TRUE(desktop_.activate(editor_->window()));
    ASSERT_TRUE(bar_->wait_for_target(kPeerTitle));
    desktop_.tap(kReadKey);
  }

  std::unique_ptr<ClipboardPeer> owner_, editor_;
  std::unique_ptr<BarSession> bar_;
};

TEST_F(ReadSelection, TextSelectedInAnotherClientIsReadAndTheClipboardGivenBack) {
  // Two parts.
  const std::string selected =
      "The selection sits in another window. The bar copies it with the copy keys and reads it aloud. "
      "Then it puts back whatever the clipboard held before.";
  press_read_over(selected);
  if (HasFatalFailure()) return;
  BarSession& bar = *bar_;
  ASSERT_TRUE(saw_status(
      bar, [](const std::string& s) { return s == kReadingSelection; }, 10s))
      << all_statuses(bar);
  EXPECT_TRUE(wait_until([&] { return contains(editor_->said(), "copied"); }, 5s)) << "the editor saw no copy keys";
  ASSERT_TRUE(saw_status(
      bar, [](const std::string& s) { return starts_with(s, "Reading part 1 of "); }, 20s))
      << all_statuses(bar);
  bar.screenshot("reading-selection");
  bool stream_seen = false;
  ASSERT_TRUE(finish_reading(bar, stream_seen)) << all_statuses(bar);

  // The stand-in spoke the selection, in parts, and nothing else.
  const auto parts = spoken();
  EXPECT_GE(parts.size(), 2u) << spoken_text();
  EXPECT_EQ(collapse_spaces(spoken_text()), collapse_spaces(selected));
  // The label first, then each part in turn, then the end.
  std::vector<std::string> expected = {kReadingSelection};
  for (std::size_t part = 1; part <= parts.size(); ++part) {
    expected.push_back("Reading part " + std::to_string(part) + " of " + std::to_string(parts.size()));
  }
  expected.push_back(kFinished);
  const auto shown = statuses(bar);
  auto at = shown.begin();
  for (const auto& status : expected) {
    at = std::find(at, shown.end(), status);
    EXPECT_NE(at, shown.end()) << "\"" << status << "\" not shown in order: " << all_statuses(bar);
    if (at == shown.end()) break;
  }
  expect_played_every_part(media(bar), parts.size());
  EXPECT_TRUE(stream_seen) << "no playback stream reached the sound server";
  EXPECT_EQ(ClipboardPeer::read_clipboard(), earlier_);
  EXPECT_TRUE(bar.end());
}

TEST_F(ReadSelection, WithNothingSelectedTheBarSaysSoAndTheClipboardIsGivenBack) {
  press_read_over("");
  if (HasFatalFailure()) return;
  BarSession& bar = *bar_;
  EXPECT_TRUE(saw_status(
      bar, [](const std::string& s) { return s == kNothingSelected; }, 10s))
      << all_statuses(bar);
  EXPECT_TRUE(contains(editor_->said(), "nothing to copy")) << "the editor saw no copy keys";
  EXPECT_TRUE(spoken().empty()) << spoken_text();
  EXPECT_EQ(ClipboardPeer::read_clipboard(), earlier_);
  EXPECT_TRUE(bar.end());
}

// A GTK text entry with its whole text selected, in a window of its own.
class EntryPeer {
 public:
  EntryPeer(Watchdog& watchdog, const std::string& title, const std::string& text)
      : child_({ENTRY_PEER, "--title", title, "--text", text}) {
    watchdog.guard_process(child_.pid());
    if (child_.wait_for_output("ready ", 10s)) {
      const std::string out = child_.output();
      window_ = std::stoul(out.substr(out.find("ready ") + 6));
    }
    child_.clear_output();
  }
  unsigned long window() const { return window_; }
  std::string said() { return child_.output(); }
  void forget_said() { child_.clear_output(); }

 private:
  testing::Child child_;
  unsigned long window_ = 0;
};

// Reading as a person does it: the read hotkey (Ctrl+Shift+F24) held as long as people hold keys,
// and 🔊 clicked with the pointer through the window manager, over a GTK entry in front, with an
// earlier text on the clipboard from a third client.
class ReadAsAPerson : public ReadingE2E {
 protected:
  const std::string earlier_ = "An earlier clipboard text, kept \u2014 with \u00e9 and \u2603.";
  const std::string pause_field_ = "input[title='Milliseconds of silence between paragraphs']";

  void SetUp() override {
    ReadingE2E::SetUp();
    if (HasFatalFailure()) return;
    owner_ = std::make_unique<ClipboardPeer>(watchdog_, std::vector<std::string>{"--clipboard", earlier_});
    ASSERT_NE(owner_->window(), 0u) << "the clipboard owner did not start";
    bar_ = start({{"readHotkey", "CommandOrControl+Shift+F24"}});
    std::string last;
    ASSERT_TRUE(bar_->wait_for_attribute(
        kBar, "title", [](const std::string& s) { return s == kReady; }, 20s, &last))
        << "last status: " << last;
    ASSERT_NE(bar_->window_id(), 0u);
  }

  // An entry holding `text`, in front, and seen there by the bar.
  std::unique_ptr<EntryPeer> entry_in_front(const std::string& title, const std::string& text) {
    auto entry = std::make_unique<EntryPeer>(watchdog_, title, text);
    EXPECT_NE(entry->window(), 0u) << "the entry did not start";
    EXPECT_TRUE(desktop_.activate(entry->window()));
    EXPECT_TRUE(bar_->wait_for_target(title));
    return entry;
  }
  // Before a read: what was shown and said so far is forgotten; answers how many requests the voice had.
  std::size_t before_read(EntryPeer& entry) {
    bar_->driver().execute("window.__e2e.statuses = [];");
    entry.forget_said();
    return spoken().size();
  }
  // After a read was asked for: it read exactly `text` (and nothing else), the entry copied, and the
  // clipboard holds the earlier text again.
  void expect_read(EntryPeer& entry, const std::string& text, std::size_t spoken_before) {
    BarSession& bar = *bar_;
    ASSERT_TRUE(saw_status(
        bar, [](const std::string& s) { return s == kReadingSelection || s == kNothingSelected; }, 10s))
        << all_statuses(bar);
    ASSERT_TRUE(saw_status(
        bar, [](const std::string& s) { return s == kReadingSelection; }, 1s))
        << all_statuses(bar);
    EXPECT_TRUE(contains(entry.said(), "copied")) << "the entry saw no copy keys";
    ASSERT_TRUE(saw_status(
        bar, [](const std::string& s) { return s == kFinished; }, 20s))
        << all_statuses(bar);
    const auto parts = spoken();
    std::string read;
    for (std::size_t i = spoken_before; i < parts.size(); ++i) read += (read.empty() ? "" : " ") + parts[i];
    EXPECT_EQ(collapse_spaces(read), text);
    EXPECT_EQ(ClipboardPeer::read_clipboard(), earlier_);
  }
  // Clicks the element with the pointer once it stands still on the screen (the window moves and
  // grows while a panel opens).
  void click(const std::string& css) {
    std::optional<std::pair<int, int>> at, seen;
    const bool still = wait_until(
        [&] {
          seen = at;
          at = bar_->screen_point(css);
          if (!(at && at == seen)) std::this_thread::sleep_for(200ms);
          return at && at == seen;
        },
        5s);
    ASSERT_TRUE(still) << "no " << css << " standing still on the screen";
    desktop_.click_at(at->first, at->second);
  }

  std::unique_ptr<ClipboardPeer> owner_;
  std::unique_ptr<BarSession> bar_;
};

TEST_F(ReadAsAPerson, TheReadHotkeyHeldForAnyTimeReadsTheSelection) {
  const struct {
    std::chrono::milliseconds held;
    const char* text;
  } holds[] = {
      {0ms, "Tapped at once, and read all the same."},
      {50ms, "Held for a moment, and read all the same."},
      {200ms, "Held as people hold keys, and read all the same."},
      {800ms, "Held for a long while, and read all the same."},
  };
  for (const auto& hold : holds) {
    SCOPED_TRACE(std::to_string(hold.held.count()) + " ms");
    auto entry = entry_in_front("E2E Entry " + std::to_string(hold.held.count()), hold.text);
    if (HasFailure()) return;
    const std::size_t before = before_read(*entry);
    desktop_.press({"Control_L", "Shift_L", "F24"}, hold.held);
    expect_read(*entry, hold.text, before);
    if (HasFatalFailure()) return;
  }
  bar_->screenshot("read-held-hotkey");
  EXPECT_TRUE(bar_->end());
}

// The click leaves the keyboard with the entry; the settings panel's fields still take typing, and
// with the bar in front a click on 🔊 still reads the entry's selection.
TEST_F(ReadAsAPerson, AClickOnReadReadsTheSelectionAndTheSettingsStillTakeTyping) {
  const std::string text = "Clicked with the pointer, and read all the same.";
  auto entry = entry_in_front("E2E Entry click", text);
  ASSERT_FALSE(HasFailure());
  std::size_t before = before_read(*entry);
  click("button.read-control");
  expect_read(*entry, text, before);
  if (HasFatalFailure()) return;
  EXPECT_EQ(testing::active_window_on_server(), entry->window()) << "the click took the focus from the entry";

  // Another entry in front (the voice would not be asked again for a text it has just read).
  const std::string next = "Read again while the bar itself was in front.";
  entry = entry_in_front("E2E Entry settings", next);
  ASSERT_FALSE(HasFailure());
  // ⚙ opens the panel, still without taking the focus; a field of the panel takes it.
  click("button[aria-label='Settings']");
  ASSERT_TRUE(wait_until([&] { return bar_->driver().find("section.settings-panel").has_value(); }, 5s));
  EXPECT_EQ(testing::active_window_on_server(), entry->window());
  ASSERT_TRUE(wait_until([&] { return bar_->takes_focus() == true; }, 5s));
  click(pause_field_);
  ASSERT_TRUE(wait_until([&] { return testing::active_window_on_server() == bar_->window_id(); }, 5s))
      << "a click on the field did not give the bar the focus";
  ASSERT_TRUE(wait_until(
      [&] {
        return bar_->driver().execute(
                   "return document.activeElement === document.querySelector(arguments[0]) && "
                   "document.hasFocus();",
                   json::array({pause_field_})) == true;
      },
      5s))
      << "the click did not put the caret in the field";
  desktop_.press({"End"}, 100ms);
  for (int i = 0; i < 4; ++i) desktop_.press({"BackSpace"}, 100ms);
  for (const char* digit : {"7", "5", "0"}) desktop_.press({digit}, 120ms);
  const auto field_value = [&] {
    const json v =
        bar_->driver().execute("return document.querySelector(arguments[0]).value;", json::array({pause_field_}));
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  EXPECT_TRUE(wait_until([&] { return field_value() == "750"; }, 5s)) << field_value();
  bar_->screenshot("settings-field-typed");
  const json stored = bar_->driver().execute(
      "return JSON.parse(localStorage.getItem('brindlefox-voice-settings-v2:Primary Reader')).paragraphPauseMs;");
  EXPECT_EQ(stored, 750);

  // The panel closes; the bar keeps the focus it was given, and 🔊 reads the entry's selection.
  click("button[aria-label='Settings']");
  ASSERT_TRUE(wait_until([&] { return !bar_->driver().find("section.settings-panel").has_value(); }, 5s));
  EXPECT_TRUE(wait_until([&] { return bar_->takes_focus() == false; }, 5s));
  ASSERT_EQ(testing::active_window_on_server(), bar_->window_id());
  before = before_read(*entry);
  click("button.read-control");
  expect_read(*entry, next, before);
  EXPECT_EQ(testing::active_window_on_server(), entry->window());
  EXPECT_TRUE(bar_->end());
}

// Builds files in the page from [name, text] pairs: a .docx is a zip archive holding the text as
// word/document.xml, deflated; anything else is the text's UTF-8 bytes. Then either drops them as
// File objects on the bar's outer box (answering the number of files), or answers the bytes of each
// (for files on disk that another client drags in).
const char* const kFilesScript = R"(
  const [files, drop] = arguments;
  const done = arguments[arguments.length - 1];
  const encoder = new TextEncoder();
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const deflate = async (bytes) =>
    new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'))).arrayBuffer());
  const zip = async (name, content) => {
    const nameBytes = encoder.encode(name), data = await deflate(content);
    const local = new DataView(new ArrayBuffer(30)), central = new DataView(new ArrayBuffer(46));
    const end = new DataView(new ArrayBuffer(22));
    const crc = crc32(content);
    local.setUint32(0, 0x04034b50, true); local.setUint16(4, 20, true); local.setUint16(8, 8, true);
    local.setUint32(14, crc, true); local.setUint32(18, data.length, true);
    local.setUint32(22, content.length, true); local.setUint16(26, nameBytes.length, true);
    central.setUint32(0, 0x02014b50, true); central.setUint16(4, 20, true); central.setUint16(6, 20, true);
    central.setUint16(10, 8, true); central.setUint32(16, crc, true); central.setUint32(20, data.length, true);
    central.setUint32(24, content.length, true); central.setUint16(28, nameBytes.length, true);
    const centralAt = 30 + nameBytes.length + data.length;
    end.setUint32(0, 0x06054b50, true); end.setUint16(8, 1, true); end.setUint16(10, 1, true);
    end.setUint32(12, 46 + nameBytes.length, true); end.setUint32(16, centralAt, true);
    return new Blob([local, nameBytes, data, central, nameBytes, end]);
  };
  (async () => {
    const made = [];
    for (const [name, text] of files) {
      const body = name.endsWith('.docx')
        ? await zip('word/document.xml', encoder.encode(text))
        : new Blob([encoder.encode(text)]);
      made.push(new File([body], name));
    }
    if (!drop) {
      done(await Promise.all(made.map(async (file) => Array.from(new Uint8Array(await file.arrayBuffer())))));
      return;
    }
    const transfer = new DataTransfer();
    for (const file of made) transfer.items.add(file);
    const box = document.querySelector('.voice-shell');
    for (const type of ['dragenter', 'dragover', 'drop'])
      box.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    done(transfer.files.length);
  })().catch((error) => done(String(error)));)";

const std::vector<std::pair<std::string, std::string>> kDocuments = {
    {"notes.docx",
     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
     R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
     R"(<w:p><w:r><w:t>The Word document speaks first.</w:t></w:r></w:p>)"
     R"(<w:p><w:r><w:t xml:space="preserve">Its second paragraph </w:t></w:r><w:r><w:t>follows.</w:t></w:r></w:p>)"
     R"(</w:body></w:document>)"},
    {"notes.md", "The markdown notes come second.\n\nThey have two paragraphs.\n"},
    {"page.html",
     "<!doctype html><html><head><title>Page</title><style>p{color:red}</style></head>"
     "<body><p>The web page comes last.</p><script>alert('never spoken')</script></body></html>"}};
const std::string kDocumentsLabel = "Reading notes.docx, notes.md, page.html";

json documents_json() {
  json files = json::array();
  for (const auto& [name, text] : kDocuments) files.push_back(json::array({name, text}));
  return files;
}

enum class Delivery { PageEvent, DragFromAnotherClient };

class DroppedDocuments : public ReadingE2E, public ::testing::WithParamInterface<Delivery> {
 protected:
  // Writes the documents into a folder and drags them onto the program's window over XDND.
  void drag_in(BarSession& bar) {
    const json bytes = bar.driver().execute_async(kFilesScript, json::array({documents_json(), false}));
    ASSERT_TRUE(bytes.is_array() && bytes.size() == kDocuments.size()) << bytes.dump().substr(0, 200);
    const fs::path folder = copy_.root() / "dragged";
    fs::create_directories(folder);
    std::vector<std::string> args = {DRAG_SOURCE, "--pid", std::to_string(bar.program_pid().value_or(0))};
    for (std::size_t i = 0; i < kDocuments.size(); ++i) {
      std::string data;
      for (const auto& b : bytes[i]) data += static_cast<char>(b.get<int>());
      std::ofstream(folder / kDocuments[i].first, std::ios::binary) << data;
      args.push_back((folder / kDocuments[i].first).string());
    }
    testing::Child drag(args);
    watchdog_.guard_process(drag.pid());
    int status = -1;
    ASSERT_TRUE(testing::wait_until([&] { return ::waitpid(drag.pid(), &status, WNOHANG) == drag.pid(); }, 30s))
        << drag.output();
    ASSERT_TRUE(contains(drag.output(), "finished 1")) << drag.output();
  }
};

TEST_P(DroppedDocuments, WordMarkdownAndHtmlFilesAreReadInOrder) {
  auto bar = start();
  std::string last;
  ASSERT_TRUE(bar->wait_for_attribute(
      kBar, "title", [](const std::string& s) { return s == kReady; }, 20s, &last))
      << "last status: " << last;

  if (GetParam() == Delivery::PageEvent) {
    const json dropped = bar->driver().execute_async(kFilesScript, json::array({documents_json(), true}));
    ASSERT_EQ(dropped, kDocuments.size()) << dropped.dump();
  } else {
    // WebKitGTK gives the page only the files' addresses; the window reads the files itself.
    drag_in(*bar);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(saw_status(
      *bar, [](const std::string& s) { return s == kDocumentsLabel; }, 10s))
      << all_statuses(*bar);
  bar->screenshot("reading-dropped-files");
  bool stream_seen = false;
  ASSERT_TRUE(finish_reading(*bar, stream_seen)) << all_statuses(*bar);

  const std::string all = spoken_text();
  const std::vector<std::string> pieces = {"The Word document speaks first.", "Its second paragraph follows.",
                                           "The markdown notes come second.", "They have two paragraphs.",
                                           "The web page comes last."};
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    const auto found = all.find(piece, at);
    EXPECT_NE(found, std::string::npos) << "\"" << piece << "\" not spoken in order: " << all;
    if (found != std::string::npos) at = found + piece.size();
  }
  EXPECT_FALSE(contains(all, "never spoken")) << all;
  EXPECT_FALSE(contains(all, "file:")) << "a file's address was read aloud: " << all;
  EXPECT_FALSE(contains(all, "color")) << all;
  expect_played_every_part(media(*bar), spoken().size());
  EXPECT_TRUE(stream_seen) << "no playback stream reached the sound server";
  EXPECT_TRUE(bar->end());
}

INSTANTIATE_TEST_SUITE_P(Delivered, DroppedDocuments,
                         ::testing::Values(Delivery::PageEvent, Delivery::DragFromAnotherClient),
                         [](const ::testing::TestParamInfo<Delivery>& delivery) {
                           return delivery.param == Delivery::PageEvent ? "AsAPageEvent" : "DraggedFromAnotherClient";
                         });

// The drop highlight while another client's drag rests over the bar. WebKitGTK says nothing while
// the pointer rests (no dragover), and its dragleave for a move onto a child names no element
// entered, so the page must not take that leave for the drag going away.
const char* const kDragLog = R"(
  window.__e2eDrags = [];
  const box = document.querySelector('.voice-shell');
  for (const type of ['dragenter', 'dragleave', 'drop'])
    box.addEventListener(type, (event) => {
      const to = event.relatedTarget ? 'element' : 'null';
      const what = event.target.className || event.target.tagName;
      window.__e2eDrags.push(`${type} ${what} to ${to} at ${event.clientX},${event.clientY}`);
    });
  const child = document.querySelector('.countdown-display').getBoundingClientRect();
  return [Math.round(child.left + child.width / 2), Math.round(child.top + child.height / 2)];)";

const char* const kHighlight = R"(
  const bar = document.querySelector('main.voice-floater');
  return [document.querySelector('.voice-shell').classList.contains('is-drag-over'),
          bar.classList.contains('is-drag-over'), bar.title, window.__e2eDrags.join('; ')];)";

class DropHighlight : public ReadingE2E {
 protected:
  // Starts a drag of a text file that enters the outer box at its left edge, moves on to `child` and
  // rests there.
  std::unique_ptr<testing::Child> rest_over(BarSession& bar, const json& child) {
    const fs::path file = copy_.root() / "dragged" / "resting.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "Dropped after a rest.\n";
    auto drag = std::make_unique<testing::Child>(std::vector<std::string>{
        DRAG_SOURCE, "--pid", std::to_string(bar.program_pid().value_or(0)), "--at", "1,26", "--at",
        std::to_string(child[0].get<int>()) + "," + std::to_string(child[1].get<int>()), "--hold", file.string()});
    watchdog_.guard_process(drag->pid());
    EXPECT_TRUE(drag->wait_for_output("resting", 15s)) << drag->output();
    return drag;
  }
  // Ends the drag with `signal` and waits for the drag source to finish.
  static std::string end_drag(testing::Child& drag, int signal) {
    ::kill(drag.pid(), signal);
    int status = -1;
    EXPECT_TRUE(testing::wait_until([&] { return ::waitpid(drag.pid(), &status, WNOHANG) == drag.pid(); }, 30s));
    return drag.output();
  }
  // Whether the highlight shows throughout `span`: the outer box and the bar outlined, the bar's tooltip
  // the drop hint.
  static bool highlighted_throughout(BarSession& bar, std::chrono::milliseconds span, json& seen) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
      seen = bar.driver().execute(kHighlight);
      if (seen[0] != true || seen[1] != true || seen[2] != "Drop text here to read it aloud") return false;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return true;
  }
  static bool plain_again(BarSession& bar, json& seen) {
    return wait_until(
        [&] {
          seen = bar.driver().execute(kHighlight);
          return seen[0] == false && seen[1] == false && seen[2] != "Drop text here to read it aloud";
        },
        10s);
  }
};

TEST_F(DropHighlight, StaysWhileTheDragRestsOverAChildAndEndsWithTheLeaveOrTheDrop) {
  auto bar = start();
  std::string last;
  ASSERT_TRUE(bar->wait_for_attribute(
      kBar, "title", [](const std::string& s) { return s == kReady; }, 20s, &last))
      << "last status: " << last;
  const json child = bar->driver().execute(kDragLog);
  ASSERT_TRUE(child.is_array() && child.size() == 2) << child.dump();

  // Resting, then leaving as a drag cancelled with Escape or taken out of the window does.
  auto drag = rest_over(*bar, child);
  if (HasFailure()) return;
  json seen;
  EXPECT_TRUE(highlighted_throughout(*bar, 1s, seen)) << seen.dump();
  bar->screenshot("drag-resting-over-the-bar");
  const std::string left = end_drag(*drag, SIGUSR2);
  EXPECT_TRUE(contains(left, "left")) << left;
  EXPECT_TRUE(plain_again(*bar, seen)) << seen.dump();
  EXPECT_EQ(seen[2], kReady) << seen.dump();

  // Resting again, then dropping: the window reads the file and the highlight ends.
  bar->driver().execute("window.__e2eDrags = [];");
  drag = rest_over(*bar, child);
  if (HasFailure()) return;
  EXPECT_TRUE(highlighted_throughout(*bar, 500ms, seen)) << seen.dump();
  const std::string dropped = end_drag(*drag, SIGUSR1);
  EXPECT_TRUE(contains(dropped, "finished 1")) << dropped;
  EXPECT_TRUE(plain_again(*bar, seen)) << seen.dump();
  EXPECT_TRUE(saw_status(
      *bar, [](const std::string& s) { return s == "Reading resting.txt"; }, 10s))
      << all_statuses(*bar);
  EXPECT_TRUE(bar->end());
}

TEST_F(ReadingE2E, WithoutTheDictationHelperTalkListensThroughTheBackupEngine) {
  copy_.remove_helper();
  auto bar = start();
  ClipboardPeer editor(watchdog_, {"--title", kPeerTitle, "--selected", "unused"});
  ASSERT_NE(editor.window(), 0u);
  ASSERT_TRUE(desktop_.activate(editor.window()));
  ASSERT_TRUE(bar->wait_for_target(kPeerTitle));

  desktop_.tap("F23");
  ASSERT_TRUE(saw_status(
      *bar, [](const std::string& s) { return contains(s, kBackup); }, 10s))
      << all_statuses(*bar);
  ASSERT_TRUE(saw_status(
      *bar, [](const std::string& s) { return starts_with(s, "Listening"); }, 10s))
      << all_statuses(*bar);
  bar->screenshot("backup-listening");

  std::this_thread::sleep_for(500ms);  // past the fixed key's debounce, so the press counts again
  desktop_.tap("F23");
  std::string last;
  EXPECT_TRUE(bar->wait_for_attribute(
      kBar, "title", [](const std::string& s) { return s == kNoWords; }, 10s, &last))
      << all_statuses(*bar);
  EXPECT_TRUE(bar->end());
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A person copies a voice into the voices folder, picks it in the settings, and hears a document in
// it; all the while the terminal the program runs in shows nothing: the web view finds every media
// element and the session bus it asks for.
TEST_F(ReadingE2E, AVoiceCopiedIntoTheVoicesFolderReadsAndTheTerminalStaysQuiet) {
  const fs::path voices = copy_.data_home() / "com.brindlefox.parlowick" / "voices";
  const fs::path voice_log = copy_.root() / "my-voice.log";
  fs::create_directories(voices);
  std::ofstream(voices / "my-voice.onnx") << "voice=en-us\nlog=" << voice_log.string() << "\n";
  std::ofstream(voices / "my-voice.onnx.json") << "{}";
  const fs::path errors = copy_.root() / "program-errors.txt";

  BarSession bar(copy_, &watchdog_, {}, errors);
  ASSERT_TRUE(bar.wait_for_page());
  std::string last;
  ASSERT_TRUE(bar.wait_for_attribute(
      kBar, "title", [](const std::string& s) { return s == kReady; }, 20s, &last))
      << "last status: " << last;

  ASSERT_TRUE(bar.click("button[aria-label='Settings']"));
  const std::string voice_list = "section.settings-panel select[title='The voice that reads aloud']";
  const std::string option = voice_list + " option[value='my-voice.onnx']";
  ASSERT_TRUE(wait_until([&] { return bar.driver().find(option).has_value(); }, 10s))
      << "the voice list never offered the copied voice";
  EXPECT_EQ(bar.driver().execute("const [list] = arguments;"
                                 "return [...document.querySelector(list).options].map((o) => o.textContent);",
                                 json::array({voice_list})),
            json::array({"Cori (British)", "my-voice"}));
  ASSERT_TRUE(bar.click(option));
  EXPECT_EQ(bar.driver().execute("return localStorage.getItem('vzk-voice-model');"), "my-voice.onnx");
  bar.screenshot("settings-voice-from-the-voices-folder");
  ASSERT_TRUE(bar.click("button.settings-close"));

  const json note = json::array({json::array({"voice.md", "A voice from the voices folder reads this."})});
  ASSERT_EQ(bar.driver().execute_async(kFilesScript, json::array({note, true})), 1);
  bool stream_seen = false;
  EXPECT_TRUE(finish_reading(bar, stream_seen)) << all_statuses(bar);
  EXPECT_TRUE(stream_seen) << "no playback stream reached the sound server";
  EXPECT_TRUE(contains(file_text(voice_log), "voice from the voices folder"))
      << "the copied voice did not speak: " << file_text(voice_log);
  EXPECT_TRUE(bar.end());

  EXPECT_EQ(file_text(errors), "") << "the program wrote on its standard error";
}

}  // namespace
}  // namespace parlowick::e2e
