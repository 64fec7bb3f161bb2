#pragma once
// Text helpers shared by every subsystem: UTF-16 from the operating system, UTF-8 everywhere else.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace parlowick::text {

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-8 to UTF-16 code units; an invalid sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// A path as UTF-8 text: from UTF-16 on Windows, from its bytes elsewhere; unpaired surrogates and
// invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence by U+FFFD (maximal subparts, as the Unicode standard advises).
std::string to_valid_utf8(std::string_view bytes);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);

// Trims Unicode White_Space from both ends of valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view utf8);
bool is_blank(std::string_view utf8);

// ASCII-only case folding: other bytes, UTF-8 sequences included, are left alone.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
bool ascii_iends_with(std::string_view s, std::string_view suffix);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& out, char32_t c);

// Standard base64 (RFC 4648, with padding): how raw bytes travel through the page bridge.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace parlowick::text
