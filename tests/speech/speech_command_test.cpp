#include "speech/speech_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/speech_support.hpp"

namespace parlowick::speech {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;
using testing::TempFolder;

const std::string kVoice(kDefaultVoice);

TEST(PiperFolder, CandidatesInOrder) {
  const fs::path r = "/r", dev = "/dev-res";
  EXPECT_EQ(piper_folder_candidates(Result<fs::path>(r), dev),
            (std::vector<fs::path>{r / "resources" / "piper", r / "piper", dev / "piper"}));
  EXPECT_EQ(piper_folder_candidates(Result<fs::path>(fail("no")), dev), (std::vector<fs::path>{dev / "piper"}));
  EXPECT_EQ(piper_folder_candidates(Result<fs::path>(r), std::nullopt),
            (std::vector<fs::path>{r / "resources" / "piper", r / "piper"}));
}

TEST(PiperFolder, TheFirstFolderWithBothFiles) {
  TempFolder t("piper-folder");
  const fs::path a = t.path() / "a", b = t.path() / "b", c = t.path() / "c";
  testing::write_text(a / piper_engine_file_name(), "x");  // engine without the default voice
  fs::create_directories(b / piper_engine_file_name());      // a folder named like the engine
  testing::write_text(b / kVoice, "voice=en");
  testing::write_text(c / piper_engine_file_name(), "x");
  testing::write_text(c / kVoice, "voice=en");
  EXPECT_EQ(find_piper_folder({a, b, c}), c);
  EXPECT_EQ(find_piper_folder({a, b}), std::nullopt);
  EXPECT_EQ(find_piper_folder({c, a}), c);

  RecordingApp app;
  app.resource = t.path() / "R";
  EXPECT_EQ(resolve_piper_folder(app, t.path() / "dev").error(), kEngineMissing);
  testing::write_text(t.path() / "dev" / "piper" / piper_engine_file_name(), "x");
  testing::write_text(t.path() / "dev" / "piper" / kVoice, "x");
  EXPECT_EQ(resolve_piper_folder(app, t.path() / "dev").value(), t.path() / "dev" / "piper");
  testing::write_text(t.path() / "R" / "piper" / piper_engine_file_name(), "x");
  testing::write_text(t.path() / "R" / "piper" / kVoice, "x");
  EXPECT_EQ(resolve_piper_folder(app, t.path() / "dev").value(), t.path() / "R" / "piper");
  testing::write_text(t.path() / "R" / "resources" / "piper" / piper_engine_file_name(), "x");
  testing::write_text(t.path() / "R" / "resources" / "piper" / kVoice, "x");
  EXPECT_EQ(resolve_piper_folder(app, t.path() / "dev").value(), t.path() / "R" / "resources" / "piper");
}

class VoiceTest : public ::testing::Test {
 protected:
  VoiceTest() {
    app.app_data = t.path() / "data";
    testing::write_text(voices() / "en_US-amy-medium.onnx", "voice=en-us");
    testing::write_text(voices() / kVoice, "not this one");
    fs::create_directories(voices() / "folder.onnx");
  }
  fs::path voices() { return t.path() / "data" / "voices"; }
  fs::path model(const std::optional<std::string>& voice) { return resolve_voice_model(app, piper, voice); }

  TempFolder t{"voices"};
  RecordingApp app;
  const fs::path piper = t.path() / "piper";
  const fs::path fallback = piper / kVoice;
};

TEST_F(VoiceTest, ChoosesTheModel) {
  const std::vector<std::pair<std::optional<std::string>, fs::path>> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {"   ", fallback},
      {kVoice, fallback},  // the default voice, even with a file of that name in the voices folder
      {"en_US-amy-medium.onnx", voices() / "en_US-amy-medium.onnx"},
      {" \ten_US-amy-medium.onnx\xE3\x80\x80", voices() / "en_US-amy-medium.onnx"},
      {"missing.onnx", fallback},
      {"folder.onnx", fallback},
      {"../voices/en_US-amy-medium.onnx", fallback},
      {"voices\\en_US-amy-medium.onnx", fallback},
      {"C:en_US-amy-medium.onnx", fallback},
      {"..", fallback},
      {".", fallback},
      {"en_US-amy-medium.onnx\n", voices() / "en_US-amy-medium.onnx"},  // trimmed first
      {"en_US\x01-amy-medium.onnx", fallback},
  };
  for (const auto& [voice, expected] : cases) {
    EXPECT_EQ(model(voice), expected) << (voice ? *voice : "(none)");
  }
}

TEST_F(VoiceTest, ControlCharactersAreNeverPartOfAName) {
#ifndef _WIN32
  const std::string odd = "odd\x1b.onnx";
  testing::write_text(voices() / odd, "voice=en");
  EXPECT_EQ(model(odd), fallback);
#endif
  EXPECT_FALSE(is_plain_voice_name(std::string("a\0b", 3)));
  EXPECT_FALSE(is_plain_voice_name("tab\there"));
  EXPECT_TRUE(is_plain_voice_name("caf\xC3\xA9.onnx"));
}

TEST_F(VoiceTest, TheVoicesFolderIsMadeWhenFirstNeeded) {
  fs::remove_all(t.path() / "data");
  EXPECT_EQ(model(std::nullopt), fallback);
  EXPECT_EQ(model(kVoice), fallback);
  EXPECT_FALSE(fs::exists(voices()));  // only a candidate name asks for it
  EXPECT_EQ(model("en_US-amy-medium.onnx"), fallback);
  EXPECT_TRUE(fs::is_directory(voices()));
}

TEST_F(VoiceTest, NoApplicationDataFolder) {
  app.app_data = fail("no folder");
  EXPECT_EQ(model("en_US-amy-medium.onnx"), fallback);
  app.app_data = fs::path();
  EXPECT_EQ(model("en_US-amy-medium.onnx"), fallback);
  EXPECT_FALSE(voices_folder(app).ok());
}

// The voice list offers exactly the names a reading opens as given, from a folder a person filled.
TEST(InstalledVoices, OnlyModelsAReadingOpensAsNamed) {
  TempFolder t("installed-voices");
  RecordingApp app;
  app.app_data = t.path() / "data";
  const fs::path v = t.path() / "data" / "voices";
  const std::vector<std::string> only_default{kVoice};

  EXPECT_EQ(installed_piper_voices(app), only_default);  // no folder yet: it is made for the person
  EXPECT_TRUE(fs::is_directory(v));
  EXPECT_EQ(installed_piper_voices(app), only_default);  // an empty folder

  for (const std::string name : {"en_US-amy-medium.onnx", "Zed.onnx", "alba.onnx", "b.onnx", "my voice.onnx"}) {
    testing::write_text(v / name, "voice=en");
  }
  testing::write_text(v / kVoice, "voice=en");  // the default voice is offered once
  testing::write_text(t.path() / "outside.onnx", "voice=en");
  const std::vector<std::string> junk = {
      "notes.txt", "en_US-amy-medium.onnx.json", "UPPER.ONNX", ".partial.onnx", ".onnx", "onnx",
#ifndef _WIN32
      " lead.onnx", "odd\x1b.onnx", "bad\xff.onnx", "back\\slash.onnx", "\xE3\x80\x80wide.onnx",
#endif
  };
  for (const auto& name : junk) testing::write_text(v / name, "voice=en");  // the bytes as they are
  fs::create_directories(v / "folder.onnx");
  testing::write_text(v / "sub" / "inner.onnx", "voice=en");
#ifndef _WIN32
  fs::create_symlink(t.path() / "outside.onnx", v / "link.onnx");
  fs::create_symlink(t.path() / "nowhere.onnx", v / "dangling.onnx");
  fs::create_directory_symlink(v / "folder.onnx", v / "dirlink.onnx");
#endif

  const std::vector<std::string> expected = {
      kVoice, "alba.onnx", "b.onnx", "en_US-amy-medium.onnx", "my voice.onnx", "Zed.onnx"};
  EXPECT_EQ(installed_piper_voices(app), expected);
  // Each is the model a reading given that name opens.
  for (std::size_t i = 1; i < expected.size(); ++i) {
    EXPECT_EQ(resolve_voice_model(app, t.path() / "piper", expected[i]), v / expected[i]) << expected[i];
  }

  app.app_data = fail("no folder");
  EXPECT_EQ(installed_piper_voices(app), only_default);
  EXPECT_TRUE(voice_models_in(t.path() / "outside.onnx").empty());  // not a folder
  EXPECT_TRUE(voice_models_in(t.path() / "missing").empty());
}

TEST(InstalledVoices, AFolderFullOfModelsGivesABoundedList) {
  TempFolder t("many-voices");
  for (std::size_t i = 0; i < kMaxListedVoices + 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "v%04zu.onnx", i);
    testing::write_text(t.path() / name, "voice=en");
  }
  const auto listed = voice_models_in(t.path());
  ASSERT_EQ(listed.size(), kMaxListedVoices);
  EXPECT_EQ(listed.front(), "v0000.onnx");
  EXPECT_EQ(listed.back(), "v0199.onnx");
}

TEST(SpeechCommand, BlankTextIsRefusedBeforeAnyLookup) {
  RecordingApp app;  // no folders at all: a lookup would answer the missing-engine text
  auto processes = platform::make_processes();
  platform::SteadyClock clock;
  PiperRunner runner(*processes, clock);
  for (const std::string text : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    auto r = prepare_piper_speech(app, runner, std::nullopt, text, 1.0, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kNoText);
  }
  EXPECT_EQ(prepare_piper_speech(app, runner, std::nullopt, "Hello", 1.0, std::nullopt).error(), kEngineMissing);
}

}  // namespace
}  // namespace parlowick::speech
