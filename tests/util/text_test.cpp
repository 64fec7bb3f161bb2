#include "util/text.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace parlowick::text {
namespace {

TEST(Utf16ToUtf8, ConvertsAndReplacesBadUnits) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"h\u00e9llo \u20ac", "h\xc3\xa9llo \xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string{0xD83D}, "\xef\xbf\xbd"},               // lone high surrogate
      {std::u16string{0xDE00, u'a'}, "\xef\xbf\xbd" "a"},     // lone low surrogate
      {std::u16string{0xD83D, u'x'}, "\xef\xbf\xbd" "x"},     // high surrogate not followed by low
      {std::u16string{0xDE00, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
      {std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out);
}

TEST(PathText, Utf8WithEachBadPieceReplaced) {
  EXPECT_EQ(path_text(std::filesystem::path(u8"dir/voix \u00e9t\u00e9.onnx")), "dir/voix \xc3\xa9t\xc3\xa9.onnx");
#ifdef _WIN32
  std::wstring w = L"C:\\a";
  w += static_cast<wchar_t>(0xD800);  // an unpaired surrogate, as NTFS allows
  w += L"\x00e9.wav";
  EXPECT_EQ(path_text(std::filesystem::path(w)), "C:\\a\xEF\xBF\xBD\xC3\xA9.wav");
#else
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/a\xff\xc3\xa9.wav")), "/tmp/a\xEF\xBF\xBD\xC3\xA9.wav");
#endif
}

TEST(Utf8ToUtf16, RoundTripsValidTextAndReplacesInvalid) {
  EXPECT_EQ(utf8_to_utf16("h\xc3\xa9 \xf0\x9f\x98\x80"), (std::u16string{u'h', 0xE9, u' ', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf8_to_utf16("a\xff" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(utf8_to_utf16("\xe2\x82"), (std::u16string{0xFFFD}));  // truncated sequence is one replacement
}

TEST(Utf8Validation, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"\xc3\xa9", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xc3", false},              // truncated
      {"\x80", false},              // lone continuation
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  EXPECT_EQ(to_valid_utf8("a\xc0\xaf" "b"), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
}

TEST(UnicodeWhiteSpace, IsExactlyThePropertySet) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  // Near misses: zero-width space, byte-order mark, Mongolian vowel separator, other controls.
  const char32_t not_white[] = {0x08, 0x0E, 0x1C, 0x1F, 0x84, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x180E, 0x2030, 'a'};
  for (char32_t c : not_white) EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
}

TEST(UnicodeWhiteSpace, TrimsBothEndsAndKeepsInnerText) {
  EXPECT_EQ(trim_unicode_white_space(" \t word \r\n"), "word");
  EXPECT_EQ(trim_unicode_white_space("\xc2\xa0" "a b" "\xe3\x80\x80"), "a b");  // U+00A0 ... U+3000
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");   // U+200B stays
  EXPECT_EQ(trim_unicode_white_space("\xc3\xa9\xc2\xa0"), "\xc3\xa9");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \xc2\x85\xe2\x80\xa8"));
  EXPECT_FALSE(is_blank("\xe2\x80\x8b"));
}

TEST(AsciiCaseFolding, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("C:\\WindowsApps\\Claude.EXE"), "c:\\windowsapps\\claude.exe");
  EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // É stays É
  EXPECT_TRUE(ascii_iequals("Claude.exe", "CLAUDE.EXE"));
  EXPECT_FALSE(ascii_iequals("claude.exe", "claude.ex"));
  EXPECT_TRUE(ascii_istarts_with("Stop generating", "stop"));
  EXPECT_TRUE(ascii_iends_with("x\\CLAUDE.exe", "claude.exe"));
  EXPECT_FALSE(ascii_iends_with("exe", "claude.exe"));
}

TEST(Base64, EncodesEveryTailLengthWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [raw, encoded] : cases) {
    const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    EXPECT_EQ(base64(bytes), encoded) << raw;
  }
}

}  // namespace
}  // namespace parlowick::text
