/*
 * Checks how one line of a dictation helper's output turns into a queued signal, a page event,
 * both or neither. The table tests pass a line to decode_helper_message and, if that yields a
 * message, its result to effect_of. The reader tests feed bytes from an in-memory pipe to
 * read_helper_messages, then look at its two outlets: the signal channel and the recording app.
 * The reader runs on the test's own thread and the results are read after it returns, so nothing
 * here waits or synchronises.
 */
#include "dictation/helper_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "dictation/helper_bridge.hpp"
#include "support/speech_support.hpp"

namespace parlowick::dictation {
namespace {

using testing::Event;
using testing::RecordingApp;

// Signal and event are independent: a ready line fills only the signal, a speech line only the
// event, and an error line both.
struct Case {
  std::string line;
  std::optional<HelperSignal> signal;
  std::string event;  // empty: none
  // The payload is JSON text, so a plain string carries its own quotes while a level is a bare
  // number.
  std::string payload;
};

// What one line does, end to end through the reader: the signal queued and the event emitted.
void expect_line(const Case& c) {
  SCOPED_TRACE(c.line);
  auto m = decode_helper_message(c.line);
  // A line that does not decode is compared through a default effect, so a row expecting nothing
  // does not tell a refused line from a message without effect. BadLinesAreSkippedWhole checks
  // refusal itself.
  const HelperEffect e = m ? effect_of(*m) : HelperEffect{};
  EXPECT_EQ(e.signal, c.signal);
  EXPECT_EQ(e.event, c.event);
  EXPECT_EQ(e.payload, c.payload);
}

TEST(HelperMessage, SignalsAndEvents) {
  // An error without a message, or with a null one, falls back to this text. It must then appear
  // bare in the signal and quoted in the event. The rows add the quotes by hand, which holds as
  // long as the text needs no JSON escaping.
  const std::string stopped = std::string(kHelperStopped);
  // A missing or null level counts as 0, and 4294967295 is the largest value 32 bits hold. Speech
  // is dropped when its text is all white space, but otherwise goes out untrimmed, as " word "
  // shows. U+00A0 and U+3000 count as white space; U+200B does not, so it is emitted as its UTF-8
  // bytes E2 80 8B. In the array form the text is second, isFinal third and the level fifth.
  const std::vector<Case> cases = {
      {R"({"type":"ready"})", Ready{}, "", ""},
      {R"({"type":"listening"})", Listening{}, "", ""},
      {R"({"type":"stopped"})", Stopped{}, "", ""},
      {R"({"type":"level"})", std::nullopt, "native-speech-level", "0"},
      {R"({"type":"level","level":null})", std::nullopt, "native-speech-level", "0"},
      {R"({"type":"level","level":12})", std::nullopt, "native-speech-level", "12"},
      {R"({"type":"level","level":4294967295})", std::nullopt, "native-speech-level", "4294967295"},
      {R"({"type":"level","level":3,"text":"ignored"})", std::nullopt, "native-speech-level", "3"},
      {R"({"type":"speech","text":" word "})", std::nullopt, "native-speech", R"({"text":" word ","isFinal":false})"},
      {R"({"type":"speech","text":"done","isFinal":true})", std::nullopt, "native-speech",
       R"({"text":"done","isFinal":true})"},
      {R"({"isFinal":null,"text":"hi","type":"speech"})", std::nullopt, "native-speech",
       R"({"text":"hi","isFinal":false})"},
      {R"({"type":"speech","text":"   "})", std::nullopt, "", ""},
      {R"({"type":"speech","text":"\u00a0\u3000\t"})", std::nullopt, "", ""},
      {R"({"type":"speech","text":"\u200b"})", std::nullopt, "native-speech",
       "{\"text\":\"\xE2\x80\x8B\",\"isFinal\":false}"},
      {R"({"type":"speech"})", std::nullopt, "", ""},
      {R"({"type":"speech","text":null,"isFinal":true})", std::nullopt, "", ""},
      {R"({"type":"notice"})", std::nullopt, "", ""},
      {R"({"type":"notice","message":"Microphone muted"})", std::nullopt, "native-speech-notice",
       R"("Microphone muted")"},
      {R"({"type":"error"})", HelperError{stopped}, "native-speech-error", "\"" + stopped + "\""},
      {R"({"type":"error","message":null})", HelperError{stopped}, "native-speech-error", "\"" + stopped + "\""},
      {R"({"type":"error","message":"No microphone"})", HelperError{"No microphone"}, "native-speech-error",
       R"("No microphone")"},
      // Kinds compare exactly.
      {R"({"type":"Ready"})", std::nullopt, "", ""},
      {R"({"type":" ready"})", std::nullopt, "", ""},
      {R"({"type":"whatever"})", std::nullopt, "", ""},
      // Unknown keys are ignored whatever they hold, repeated or not.
      {R"({"type":"ready","extra":[1,{"a":2}],"extra":{"b":[]}})", Ready{}, "", ""},
      // White space around the object.
      {" \t{\"type\":\"ready\"}\r\n ", Ready{}, "", ""},
      // The array form: exactly five values, only the first required.
      {R"(["ready",null,null,null,null])", Ready{}, "", ""},
      {R"(["speech","hi",true,null,null])", std::nullopt, "native-speech", R"({"text":"hi","isFinal":true})"},
      {R"(["level",null,null,null,7])", std::nullopt, "native-speech-level", "7"},
  };
  for (const auto& c : cases) expect_line(c);
}

TEST(HelperMessage, BadLinesAreSkippedWhole) {
  // A known key given twice spoils the line even when both values are equal or null. A level must
  // be written as a plain unsigned integer: 12.0, 1e2 and -0 are refused although their values are
  // whole, and 4294967296 is one past 32 bits. Four or six array values are refused as well.
  const std::vector<std::string> bad = {
      "",
      "   ",
      "ready",
      R"({"type":"ready"} x)",
      R"({"type":"ready"}{"type":"ready"})",
      R"({"type":"ready","type":"ready"})",
      R"({"type":"speech","text":"a","text":"b"})",
      R"({"type":"level","level":null,"level":null})",
      R"({"Type":"ready"})",
      R"({"text":"hi"})",
      R"({"type":null})",
      R"({"type":1})",
      R"({"type":"speech","text":5})",
      R"({"type":"speech","text":"a","isFinal":"true"})",
      R"({"type":"notice","message":{}})",
      R"({"type":"level","level":12.5})",
      R"({"type":"level","level":12.0})",
      R"({"type":"level","level":1e2})",
      R"({"type":"level","level":-1})",
      R"({"type":"level","level":-0})",
      R"({"type":"level","level":"12"})",
      R"({"type":"level","level":4294967296})",
      R"({"type":"level","level":99999999999999999999999})",
      R"(["ready"])",
      R"(["ready",null,null,null])",
      R"(["ready",null,null,null,null,null])",
      R"([null,null,null,null,null])",
      R"("ready")",
      "{\"type\":\"ready\"",
  };
  for (const auto& line : bad) {
    EXPECT_FALSE(decode_helper_message(line)) << line;
  }
}

// `levels` arrays or objects, one inside the other.
std::string nested(std::size_t levels, bool objects) {
  std::string text;
  // Two levels give [[1]] for arrays and {"k":{"k":1}} for objects.
  for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"k":)" : "[";
  text += "1";
  text.append(levels, objects ? '}' : ']');
  return text;
}

TEST(HelperMessage, DeepLinesAreSkippedAndUnknownValuesMayBeAnyJson) {
  // 60000 levels must be refused both at the top and under an unknown key, where a decoder
  // recursing without a bound could exhaust the stack; 500 levels must still pass. 1e309 and 1e400
  // are beyond a double's range, which is harmless under an unknown key but not in the level,
  // whether it is named or fifth in the array.
  const struct {
    std::string line;
    bool ok;
  } cases[] = {
      {nested(60000, false), false},
      {nested(60000, true), false},
      {R"({"type":"ready","x":)" + nested(60000, false) + "}", false},
      {R"({"type":"ready","x":)" + nested(60000, true) + "}", false},
      {R"({"type":"ready","x":)" + nested(500, true) + "}", true},
      {R"({"type":"ready","x":1e400})", true},
      {R"({"type":"ready","x":-1e400,"y":[1e309,{"z":1e400}]})", true},
      {R"({"type":"level","level":1e400})", false},
      {R"({"type":"level","level":1e309})", false},
      {R"(["ready",null,null,null,1e400])", false},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters are printed, since a nested line runs to more than 100000.
    EXPECT_EQ(decode_helper_message(c.line).has_value(), c.ok) << c.line.substr(0, 40);
  }
}

// An in-memory output, handed out in small pieces so lines cross read boundaries.
class StringOutput final : public platform::PipeReader {
 public:
  // The piece must be above zero, because a read of 0 bytes stands for the end of the output.
  StringOutput(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    // The last bound makes read return 0 once the data is used up, and keeps at_ from passing the
    // end, so the subtraction cannot wrap.
    const std::size_t n = std::min({piece_, buffer.size(), data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Takes what is queued without blocking. An empty channel and a disconnected one both end the
// loop, so a caller that cares must check for disconnection separately.
std::vector<HelperSignal> drain(util::Receiver<HelperSignal>& r) {
  std::vector<HelperSignal> out;
  for (;;) {
    auto got = r.try_recv();
    if (got.status != util::Receiver<HelperSignal>::Status::Value) return out;
    out.push_back(*got.value);
  }
}

TEST(HelperReader, LinesInOrderThenClosed) {
  const std::string long_text(20000, 'w');
  // The lines end in CR LF, in LF, and the last in nothing at all, yet it must still be handled.
  // The line that is not JSON is passed over without stopping the reader.
  const std::string output = std::string(R"({"type":"ready"})") + "\r\n" + R"({"type":"speech","text":")" + long_text +
                             "\"}\n" + "not json\n" + R"({"type":"error","message":"lost"})" + "\n" +
                             R"({"type":"notice","message":"no line feed"})";
  // Pieces of 1 byte split even the CR from its LF; 100000 is more than the whole output, so there
  // the reader's own buffer sets the size.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
    RecordingApp app;
    auto [sender, receiver] = util::make_channel<HelperSignal>();
    read_helper_messages(std::make_unique<StringOutput>(output, piece), std::move(sender), &app);
    // No line asks for Closed: the reader adds it after the last signal when the output ends.
    EXPECT_EQ(drain(receiver), (std::vector<HelperSignal>{Ready{}, HelperError{"lost"}, Closed{}}));
    EXPECT_TRUE(receiver.disconnected());
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (Event{"native-speech", R"({"text":")" + long_text + R"(","isFinal":false})"}));
    EXPECT_EQ(events[1], (Event{"native-speech-error", R"("lost")"}));
    EXPECT_EQ(events[2], (Event{"native-speech-notice", R"("no line feed")"}));
  }
}

TEST(HelperReader, AnOverlongLineIsDroppedAndReadingGoesOn) {
  // Unknown keys make the long lines valid messages, so only the cap drops them.
  const std::string too_long = R"({"type":"ready","x":")" + std::string(platform::kMaxLineBytes, 'x') + "\"}";
  const std::string head = R"({"type":"notice","message":"fits","x":")";
  // The 2 leaves room for the closing quote and brace, so the line is exactly at the cap. It is
  // followed by CR LF and still accepted, so the line ending does not count towards the cap.
  const std::string just_fits = head + std::string(platform::kMaxLineBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(just_fits.size(), platform::kMaxLineBytes);
  // The overlong line comes first, in the middle, and last without a line feed, to cover a drop at
  // each place.
  const std::string output = too_long + "\r\n" + just_fits + "\r\n" + too_long + "\n" +
                             R"({"type":"notice","message":"after"})" + "\n" + too_long;
  for (std::size_t piece : {std::size_t{4096}, std::size_t{3 << 20}}) {
    RecordingApp app;
    auto [sender, receiver] = util::make_channel<HelperSignal>();
    read_helper_messages(std::make_unique<StringOutput>(output, piece), std::move(sender), &app);
    // An overlong line let through would show up here as Ready.
    EXPECT_EQ(drain(receiver), (std::vector<HelperSignal>{Closed{}}));
    EXPECT_EQ(app.events(),
              (std::vector<Event>{{"native-speech-notice", R"("fits")"}, {"native-speech-notice", R"("after")"}}));
  }
}

// Unlike bad JSON, which costs only its own line, bytes that are not UTF-8 stop the reading: the
// ready and the notice behind them leave no trace. Closed is still sent, so the waiter learns of
// the end.
TEST(HelperReader, ALineThatIsNotUtf8EndsTheReader) {
  RecordingApp app;
  auto [sender, receiver] = util::make_channel<HelperSignal>();
  const std::string output = std::string(R"({"type":"notice","message":"before"})") + "\n\xFF\xFE\n" +
                             R"({"type":"ready"})" + "\n" + R"({"type":"notice","message":"after"})" + "\n";
  read_helper_messages(std::make_unique<StringOutput>(output, 3), std::move(sender), &app);
  EXPECT_EQ(drain(receiver), (std::vector<HelperSignal>{Closed{}}));
  EXPECT_EQ(app.events(), (std::vector<Event>{{"native-speech-notice", R"("before")"}}));
}

TEST(HelperReader, SignalsAfterTheWaiterWentAwayAreDropped) {
  RecordingApp app;
  auto [sender, receiver] = util::make_channel<HelperSignal>();
  // Closed before reading starts, so Ready has nowhere to go. The level comes after it, which
  // shows that the reader carries on past a signal it cannot deliver.
  receiver.close();
  read_helper_messages(std::make_unique<StringOutput>(R"({"type":"ready"})"
                                                      "\n"
                                                      R"({"type":"level","level":5})",
                                                      64),
                       std::move(sender), &app);
  // The events of a given-up helper still reach the page.
  EXPECT_EQ(app.events(), (std::vector<Event>{{"native-speech-level", "5"}}));
}

}  // namespace
}  // namespace parlowick::dictation
