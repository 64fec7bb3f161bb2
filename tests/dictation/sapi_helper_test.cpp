/*
 * Checks the helper's pure functions on values built here, with no recogniser or microphone
 * involved. A Failure becomes a kind and a sentence for the user, a language list in text form
 * becomes ids that pick a recogniser, and audio levels are held to 0 to 100. The tests share no
 * state.
 */
#include "dictation/windows_helper/sapi_helper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlowick::dictation::windows_helper {
namespace {

TEST(SapiHelper, FailureTexts) {
  struct Row {
    Failure failure;
    FailureKind kind;
    std::string text;
  };
  // The step counts as well as the code: kAccessDenied means MicrophoneBlocked at OpenMicrophone
  // but Other at Grammar. The parentheses hold the language when one comes with code 0, the code
  // in eight hex digits when it is not 0, and vanish when there is neither.
  const std::vector<Row> rows = {
      {{Step::Engine, kClassNotRegistered, {}},
       FailureKind::EngineMissing,
       "Windows speech recognition is not installed on this computer (error 0x80040154)."},
      {{Step::Engine, 0x80004005, {}},
       FailureKind::Other,
       "Windows speech recognition could not be started (error 0x80004005)."},
      {{Step::FindRecognizer, 0, "en-GB"},
       FailureKind::NoRecognizer,
       "Windows has no offline speech recogniser installed for your language (en-GB)."},
      {{Step::FindRecognizer, 0x80045040, {}},
       FailureKind::NoRecognizer,
       "Windows has no offline speech recogniser installed for your language (error 0x80045040)."},
      {{Step::LoadRecognizer, 0x80004005, {}},
       FailureKind::Other,
       "Windows speech recognition could not load its recogniser (error 0x80004005)."},
      {{Step::FindMicrophone, kNotFound, {}},
       FailureKind::NoMicrophone,
       "No microphone was found on this computer (error 0x8004503A)."},
      {{Step::OpenMicrophone, kNoDriver, {}},
       FailureKind::NoMicrophone,
       "No microphone was found on this computer (error 0x80045009)."},
      {{Step::Listen, kDeviceNotEnabled, {}},
       FailureKind::NoMicrophone,
       "No microphone was found on this computer (error 0x80045008)."},
      {{Step::Listen, kDeviceBusy, {}},
       FailureKind::MicrophoneInUse,
       "The microphone is in use by another program (error 0x80045006)."},
      {{Step::Listening, kDeviceBusy, {}},
       FailureKind::MicrophoneInUse,
       "The microphone is in use by another program (error 0x80045006)."},
      {{Step::OpenMicrophone, kAccessDenied, {}},
       FailureKind::MicrophoneBlocked,
       "Microphone access is turned off for this program in the Windows privacy settings (error 0x80070005)."},
      {{Step::Grammar, kAccessDenied, {}},
       FailureKind::Other,
       "Windows speech recognition could not prepare dictation (error 0x80070005)."},
      {{Step::Listen, 0x80004005, {}},
       FailureKind::Other,
       "Windows speech recognition could not start listening (error 0x80004005)."},
      {{Step::Listening, 0, {}}, FailureKind::Other, "Windows speech recognition stopped listening unexpectedly."},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(classify(r.failure), r.kind) << r.text;
    EXPECT_EQ(failure_text(r.failure), r.text);
  }
}

TEST(SapiHelper, RecognizerByLanguage) {
  EXPECT_EQ(parse_languages("409;9"), (std::vector<std::uint16_t>{0x409, 0x9}));
  // Parts are hexadecimal. The blanks around 809 are dropped; the empty part, the x and 10000,
  // which is one more than 16 bits can hold, are skipped without losing the 411 after them.
  EXPECT_EQ(parse_languages(" 809 ;;x;10000;411"), (std::vector<std::uint16_t>{0x809, 0x411}));
  EXPECT_TRUE(parse_languages("").empty());

  const std::vector<RecognizerToken> tokens = {{{0x411}}, {{0x409, 0x9}}, {{0x809}}};
  EXPECT_EQ(choose_recognizer(tokens, 0x809), 2u);  // exact beats an earlier English one
  EXPECT_EQ(choose_recognizer(tokens, 0x409), 1u);
  EXPECT_EQ(choose_recognizer(tokens, 0xC09), 1u);  // en-AU: the first English one
  // The low ten bits of a language id are its primary language: 0x407 gives 7, while the tokens
  // give 0x11 and 9, so not even a loose match is left.
  EXPECT_EQ(choose_recognizer(tokens, 0x407), std::nullopt);
  EXPECT_EQ(choose_recognizer({}, 0x409), std::nullopt);
}

TEST(SapiHelper, LevelsAreClamped) {
  // The result is unsigned, so a negative level must be cut to 0 before it is converted, or it
  // would wrap to a huge value.
  EXPECT_EQ(scale_level(-3), 0u);
  EXPECT_EQ(scale_level(0), 0u);
  EXPECT_EQ(scale_level(45), 45u);
  EXPECT_EQ(scale_level(250), 100u);
}

}  // namespace
}  // namespace parlowick::dictation::windows_helper
