// Every text of the native side that depends on the platform, in one table: the Windows program
// keeps its texts exactly, the Linux program's texts never name Windows, and each build shows its
// own form through the names the code uses.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "companion/commands.hpp"
#include "companion/ui_automation.hpp"
#include "dictation/helper_bridge.hpp"
#include "dictation/helper_message.hpp"
#include "documents/project_documents.hpp"
#include "typing/commands.hpp"
#include "typing/keystrokes.hpp"
#include "util/platform_text.hpp"

namespace parlowick::app {
namespace {

struct Row {
  util::PlatformText text;
  std::string_view windows;  // as the Windows program has always said it
  std::string_view linux_form;
  std::string shown;  // what the code of this build uses
};

std::vector<Row> rows() {
  namespace ty = typing::texts;
  namespace di = dictation::texts;
  namespace co = companion::texts;
  namespace dc = documents::texts;
  return {
      {ty::kBlocked, "Windows blocked the typing. If that program runs as administrator, Parlowick can't type into it.",
       "The desktop blocked the typing.", std::string(typing::kBlocked)},
      {ty::kCopyHotkeyDied, "Windows stopped responding.", "The system stopped responding.",
       std::string(typing::kCopyHotkeyDied)},
      {ty::kReturnDied, "Windows stopped responding. Please try again.",
       "The system stopped responding. Please try again.", std::string(typing::kReturnDied)},
      {ty::kTypingDied, "Windows stopped responding. Nothing was typed.",
       "The system stopped responding. Nothing was typed.", std::string(typing::kTypingDied)},

      {di::kHelperFile, "WindowsDictation.exe", "parlowick-dictation", dictation::helper_file_name()},
      {di::kCouldNotOpen, "The offline Windows speech engine could not be opened.",
       "The offline speech engine could not be opened.", std::string(dictation::kCouldNotOpen)},
      {di::kMissing, "The free offline Windows speech engine is missing from this installation.",
       "The free offline speech engine is missing from this installation.", std::string(dictation::kMissing)},
      {di::kCouldNotStart, "The free offline Windows speech engine could not start: ",
       "The free offline speech engine could not start: ", std::string(dictation::kCouldNotStart)},
      {di::kNoResponse, "The offline Windows speech engine did not provide a response.",
       "The offline speech engine did not provide a response.", std::string(dictation::kNoResponse)},
      {di::kTooLong, "The offline Windows speech engine took too long to respond.",
       "The offline speech engine took too long to respond.", std::string(dictation::kTooLong)},
      {di::kClosed, "The offline Windows speech engine closed unexpectedly.",
       "The offline speech engine closed unexpectedly.", std::string(dictation::kClosed)},
      {di::kUnavailable, "The offline Windows speech engine is unavailable.",
       "The offline speech engine is unavailable.", std::string(dictation::kUnavailable)},
      {di::kNotAccepting, "The offline Windows speech engine is not accepting commands.",
       "The offline speech engine is not accepting commands.", std::string(dictation::kNotAccepting)},
      {di::kStoppedResponding, "The offline Windows speech engine stopped responding.",
       "The offline speech engine stopped responding.", std::string(dictation::kStoppedResponding)},
      {di::kHelperStopped, "The offline Windows speech engine stopped.", "The offline speech engine stopped.",
       std::string(dictation::kHelperStopped)},

      {co::kAccessibilityCouldNotStart, "Windows accessibility could not start.",
       "Parlowick can't reach chat apps on Linux.", std::string(companion::kAccessibilityCouldNotStart)},
      {co::kAccessibilityDied, "Windows accessibility stopped unexpectedly. Please try again.",
       "Chat-app access stopped unexpectedly. Please try again.", std::string(companion::kAccessibilityDied)},

      {dc::kNoUserFolder, "Windows could not locate your user folder.", "The system could not locate your home folder.",
       std::string(documents::kNoUserFolder)},
  };
}

TEST(PlatformTexts, BothFormsAreExactAndTheBuildShowsItsOwn) {
  for (const Row& r : rows()) {
    EXPECT_EQ(r.text.on_windows, r.windows);
    EXPECT_EQ(r.text.on_linux, r.linux_form);
    EXPECT_EQ(r.shown, util::kWindowsBuild ? r.windows : r.linux_form);
  }
#ifdef _WIN32
  EXPECT_TRUE(util::kWindowsBuild);
#else
  EXPECT_FALSE(util::kWindowsBuild);
#endif
}

TEST(PlatformTexts, NoLinuxTextNamesWindows) {
  for (const Row& r : rows()) {
    for (std::string_view word : {"Windows", "Win32", "SAPI", "Microsoft", ".exe"}) {
      EXPECT_EQ(r.text.on_linux.find(word), std::string_view::npos) << '"' << r.text.on_linux << "\" names " << word;
    }
    // A Linux form is a sentence of its own, not a copy of the Windows one.
    EXPECT_NE(r.text.on_linux, r.text.on_windows);
    EXPECT_FALSE(r.text.on_linux.empty());
  }
}

}  // namespace
}  // namespace parlowick::app
