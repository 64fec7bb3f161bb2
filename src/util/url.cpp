/*
 * Parses http and https addresses, absolute or relative to a base, into a Url and writes them back
 * in one normal form. parse settles the scheme and the kind of reference, then hands the rest to
 * parse_authority for user information, host and port, to split_tail for query and fragment, and
 * to parse_path for the segments. The tail has to be cut off before the path is read, and the
 * scheme has to be set before the port is judged. Percent-encoding happens while the parts are
 * stored, so the Url methods merely join them. Failures come back as a Result or Status with a
 * short message.
 */
#include "util/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "util/text.hpp"

namespace parlowick::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call only after is_hex or is_digit has accepted c; other characters are not detected.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// A backslash separates like a slash, so "https:\\host\a" splits into the same host and path as
// its forward-slash form.
bool is_slash(char c) { return c == '/' || c == '\\'; }

enum class EncodeSet { Userinfo, Path, Query, Fragment };

// Control characters, DEL and all bytes beyond ASCII are encoded in every set, so "é" becomes
// %C3%A9. '%' belongs to no set: an existing %20 stays as it is instead of turning into %2520.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::Fragment: return any(" \"<>`");
    case EncodeSet::Query: return any(" \"#<>'");  // the special-scheme query set
    case EncodeSet::Path: return any(" \"#<>?`{}");
    case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void encode_into(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits behind it is copied literally. Decoding is a single pass:
    // "%2541" becomes "%41", not "A".
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal. Empty optional when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A plain "0" does not get here, since it is too short for either
  // prefix and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (radix == 16 ? !is_hex(c) : !(c >= '0' && c <= (radix == 8 ? '7' : '9'))) return std::nullopt;
    d = hex_value(c);
    // Tested before multiplying, so a long number sticks at the maximum instead of wrapping around
    // to a small one that would pass the range checks.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) {
      value = UINT64_MAX;  // far out of range; judged below
    } else {
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    }
  }
  return value;
}

// Yields at least one part, even for an empty string, so callers may use back() unchecked.
// Neighbouring separators yield empty parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Decides whether a host must be read as IPv4. One trailing dot is ignored, so "1.2.3.4." counts
// as well.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even when they are no valid number: "a.09" fails as octal but still
  // goes to parse_ipv4, which refuses it, rather than passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("an IPv4 address has more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("an IPv4 address part is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("an IPv4 address part is out of range");
  // The last part fills all the bytes the earlier parts leave over. "127.1" has two parts, so the
  // last may reach 2^24 - 1, and the sum 127 * 2^24 + 1 is written as 127.0.0.1.
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("an IPv4 address is out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t i = 0;
  // Reading past the end gives '\0', which matches no digit, colon or dot, so the lookahead below
  // needs no bounds checks of its own.
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return fail("bad IPv6 address");
    i = 2;
    // "::" takes up one zero piece, and compress remembers the index just after it, where the
    // pieces to be moved to the end begin.
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return fail("bad IPv6 address");
    if (at(i) == ':') {
      if (compress) return fail("bad IPv6 address");
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && i < in.size() && is_hex(at(i))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // A dotted IPv4 tail fills two pieces, so it may start at piece 6 at the latest. Its first
      // digits were already read as hexadecimal, hence the step back before they are read again as
      // decimal.
      if (length == 0 || piece > 6) return fail("bad IPv6 address");
      i -= static_cast<std::size_t>(length);
      int seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(i) == '.' && seen < 4) ++i;
          else return fail("bad IPv6 address");
        }
        if (!is_digit(at(i))) return fail("bad IPv6 address");
        while (is_digit(at(i))) {
          unsigned n = static_cast<unsigned>(at(i) - '0');
          if (!v4) v4 = n;
          else if (*v4 == 0) return fail("bad IPv6 address");
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return fail("bad IPv6 address");
          ++i;
        }
        // Two decimal numbers share a piece: 192 and 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8. The
        // piece index moves on after the second and the fourth.
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail("bad IPv6 address");
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon must be followed by something; "1::" passes because its second colon is
      // still to be read.
      if (i >= in.size()) return fail("bad IPv6 address");
    } else if (i < in.size()) {
      return fail("bad IPv6 address");
    }
    address[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, while zeros take their place.
    // For "::1", compress is 1 and piece is 2, so one swap brings the 1 from index 1 to index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("bad IPv6 address");
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  // best_len starts at 1, so a single zero piece is never compressed, and the strict comparison
  // keeps the earlier of two equally long runs.
  for (int k = 0; k < 8;) {
    int len = 0;
    while (k + len < 8 && address[static_cast<std::size_t>(k + len)] == 0) ++len;
    if (len > best_len) {
      best = k;
      best_len = len;
    }
    k += len ? len : 1;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int k = 0; k < 8; ++k) {
    if (ignore0 && address[static_cast<std::size_t>(k)] == 0) continue;
    ignore0 = false;
    if (k == best) {
      // After the first piece, the piece before has already written one colon, so a second
      // completes the "::".
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, address[static_cast<std::size_t>(k)], 16);
    out.append(buf, r.ptr);
    if (k != 7) out += ':';
  }
  return out + "]";
}

// The part of a label after "xn--", decoded as RFC 3492 Punycode; empty when it does not decode.
std::optional<std::u32string> punycode_decode(std::string_view in) {
  // Each round of the outer loop reads one variable-length number, which says both which code
  // point comes next and where it is inserted. For "bcher-kva" the plain part is "bcher" and "kva"
  // reads as 745; with 6 positions that is 124 whole turns and a remainder of 1, so 0x80 + 124 =
  // U+00FC goes in at index 1, giving "bücher".
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kMax = UINT32_MAX;
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::u32string out;
  std::size_t pos = 0;
  // Basic code points come before the last '-'; a '-' in front copies nothing and is no digit.
  if (auto delim = in.rfind('-'); delim != std::string_view::npos && delim > 0) {
    for (char c : in.substr(0, delim)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out.push_back(static_cast<char32_t>(c));
    }
    pos = delim + 1;
  }
  std::uint32_t n = 0x80, i = 0, bias = 72;
  while (pos < in.size()) {
    std::uint32_t old_i = i, w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      // The input ended in the middle of a number, so the label is refused instead of keeping what
      // was decoded so far.
      if (pos >= in.size()) return std::nullopt;
      char c = in[pos++];
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z')
        digit = static_cast<std::uint32_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z')
        digit = static_cast<std::uint32_t>(c - 'A');
      else if (is_digit(c))
        digit = static_cast<std::uint32_t>(c - '0') + 26;
      else
        return std::nullopt;
      // The sums are 32 bits wide; this test and the ones on w and n below refuse a label before
      // any of them could wrap around.
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      // The threshold for this digit, held between 1 and 26. A digit below it ends the number, so
      // no separator is needed.
      std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    // The next number counts on from just after the inserted character, which is why i is carried
    // over between rounds.
    ++i;
  }
  return out;
}

// Code points a browser's IDNA mapping would have changed or removed before encoding, or refuses
// outright, so a label decoding to them was never produced by one. Not the whole table: the ranges
// that are cheap to name.
bool never_in_a_decoded_label(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0080, 0x00A0},    {0x00A8, 0x00A8}, {0x00AA, 0x00AA}, {0x00AD, 0x00AD}, {0x00AF, 0x00AF}, {0x00B2, 0x00B5},
      {0x00B8, 0x00BA},    {0x00BC, 0x00BE}, {0x00C0, 0x00D6}, {0x00D8, 0x00DE}, {0x0340, 0x0341}, {0x0343, 0x0345},
      {0x034F, 0x034F},    {0x0391, 0x03AB}, {0x0400, 0x042F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F},    {0x2000, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},
      {0xE000, 0xF8FF},    {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFF00, 0xFFEF}, {0xFFF0, 0xFFFF},
      {0x40000, 0x10FFFF},
  };
  if ((c & 0xFFFE) == 0xFFFE) return true;  // the last two code points of every plane
  for (auto [lo, hi] : kRanges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// Covers whole blocks of combining marks. check_ace_label asks about the first code point only;
// marks further into the label are not refused on this ground.
bool is_combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// A label written as "xn--" must be what a browser would have written for some Unicode label:
// Punycode that decodes, to something beyond ASCII, that the browser would not have refused.
Status check_ace_label(std::string_view label) {
  // The caller has already matched "xn--", so skipping four characters stays within the label.
  auto decoded = punycode_decode(label.substr(4));
  if (!decoded) return fail("a host label is not valid Punycode");
  const std::u32string& u = *decoded;
  // This is also true for an empty result, so a bare "xn--" is refused here and u[0] below exists.
  if (std::all_of(u.begin(), u.end(), [](char32_t c) { return c < 0x80; }))
    return fail("a Punycode host label holds nothing beyond ASCII");
  if (u.size() >= 4 && u[0] == 'x' && u[1] == 'n' && u[2] == '-' && u[3] == '-')
    return fail("a Punycode host label decodes to another \"xn--\" label");
  if (is_combining_mark(u[0])) return fail("a Punycode host label begins with a combining mark");
  for (std::size_t k = 0; k < u.size(); ++k) {
    if (never_in_a_decoded_label(u[k])) return fail("a Punycode host label holds a character host names cannot");
    // A joiner only ever follows a letter of a joining script or a virama, never ASCII or another joiner.
    if ((u[k] == 0x200C || u[k] == 0x200D) && (k == 0 || u[k - 1] < 0x80 || u[k - 1] == 0x200C || u[k - 1] == 0x200D))
      return fail("a Punycode host label holds a joiner out of place");
  }
  return ok();
}

Result<std::string> parse_host(std::string_view input) {
  if (input.empty()) return fail("the address has no host");
  if (input.front() == '[') {
    // A lone "[" fails here too, so the input has at least two characters when the brackets are
    // cut off.
    if (input.back() != ']') return fail("bad IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes before every check, so a character hidden as an escape is judged like a plain
  // one: "%2F" is refused as a slash. A '%' that survives the single pass is refused as well.
  std::string domain = percent_decode(input);
  for (unsigned char c : domain) {
    if (c >= 0x80) return fail("host names beyond ASCII are not supported");
  }
  // Lowercasing must precede the label loop, which looks for a lowercase "xn--".
  domain = text::ascii_lower(domain);
  if (domain.empty()) return fail("the address has no host");
  for (unsigned char c : domain) {
    if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
      return fail("the host holds a forbidden character");
  }
  for (auto label : split(domain, '.')) {
    if (label.starts_with("xn--"))
      if (auto s = check_ace_label(label); !s) return fail(s.error());
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || text::ascii_iequals(s, "%2e"); }
// Escaped dots count as dots, so "%2e%2e" climbs a level just as ".." does.
bool is_double_dot(std::string_view s) {
  return s == ".." || text::ascii_iequals(s, ".%2e") || text::ascii_iequals(s, "%2e.") ||
         text::ascii_iequals(s, "%2e%2e");
}

// Appends the segments of a path (already cut from query and fragment) to `path`.
void parse_path(std::string_view in, std::vector<std::string>& path) {
  std::size_t start = 0;
  // The leading slash opens the first segment and is not a segment of its own. Empty input still
  // adds one empty segment, which path_text writes as "/".
  if (!in.empty() && is_slash(in[0])) start = 1;
  for (;;) {
    std::size_t end = start;
    while (end < in.size() && !is_slash(in[end])) ++end;
    std::string_view seg = in.substr(start, end - start);
    bool last = end >= in.size();
    if (is_double_dot(seg)) {
      // A ".." with nothing left to remove is dropped, so a path cannot climb above its root.
      if (!path.empty()) path.pop_back();
      // A path ending in ".." or "." names a directory, and the empty last segment keeps its
      // closing slash: "/a/b/.." becomes "/a/".
      if (last) path.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) path.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, seg, EncodeSet::Path);
      path.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
}

// Splits off "?query" and "#fragment" from the rest.
void split_tail(std::string_view& rest, Url& u, bool keep_query_if_absent) {
  // The fragment is cut first, because a '?' after '#' belongs to it: "a#b?c" has the fragment
  // "b?c" and no query.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string f;
    encode_into(f, rest.substr(hash + 1), EncodeSet::Fragment);
    u.fragment = std::move(f);
    rest = rest.substr(0, hash);
  } else {
    u.fragment.reset();
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    std::string query;
    encode_into(query, rest.substr(q + 1), EncodeSet::Query);
    // A '?' with nothing after it stores an empty query, which differs from no query:
    // request_target then still writes the '?'.
    u.query = std::move(query);
    rest = rest.substr(0, q);
  } else if (!keep_query_if_absent) {
    u.query.reset();
  }
}

Status parse_authority(std::string_view authority, Url& u) {
  // The last '@' ends the user information, so an earlier one belongs to it: "a@b@host" has the
  // user name "a%40b" and the host "host".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    u.username.clear();
    u.password.clear();
    encode_into(u.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    // Only the first colon separates name and password; later ones go into the password as %3A.
    if (colon != std::string_view::npos) encode_into(u.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    if (authority.empty()) return fail("the address has user information but no host");
  }
  // The port follows the last colon outside an IPv6 literal.
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  auto close = authority.rfind(']');
  auto colon = authority.rfind(':');
  // In "[::1]" the last colon lies before the bracket and is part of the address; in "[::1]:8080"
  // it lies after it and starts the port.
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  auto parsed = parse_host(host);
  if (!parsed) return fail(parsed.error());
  u.host = parsed.value();
  u.port.reset();
  // "host:" with nothing after the colon is accepted and means the default port.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return fail("the port is not a number");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps the value small, so a long string of digits cannot overflow
      // it.
      if (port > 65535) return fail("the port is out of range");
    }
    std::uint16_t default_port = u.scheme == "https" ? 443 : 80;
    if (port != default_port) u.port = static_cast<std::uint16_t>(port);
  }
  return ok();
}

// Everything after "scheme:" and the slashes: authority, then path, query and fragment.
Status parse_after_authority_start(std::string_view rest, Url& u) {
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  if (auto s = parse_authority(rest.substr(0, end), u); !s) return s;
  rest = rest.substr(end);
  split_tail(rest, u, false);
  u.path.clear();
  parse_path(rest, u.path);
  return ok();
}

}  // namespace

std::string Url::path_text() const {
  std::string out;
  // Each segment brings its own slash, so the segments "a" and "" give "/a/".
  for (const auto& seg : path) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

std::string Url::request_target() const {
  std::string out = path_text();
  if (query) {
    out += '?';
    out += *query;
  }
  return out;
}

std::string Url::connect_host() const {
  // Removes the brackets that parse_ipv6 put around the address: "[::1]" becomes "::1".
  if (!host.empty() && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::serialize(bool with_fragment) const {
  std::string out = scheme + "://";
  // A password alone is enough to write user information, which then starts with a colon, as in
  // ":pw@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += "@";
  }
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += request_target();
  if (with_fragment && fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// Without a base, the address must carry its own scheme; base may be null. With one, the result
// starts as a copy of the base and each kind of reference replaces only the parts it names.
Result<Url> parse(std::string_view raw, const Url* base) {
  if (!text::is_valid_utf8(raw)) return fail("the address is not valid UTF-8");
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  // A view into the local string, which has to live until the end; what u keeps is encoded into
  // strings of its own.
  std::string_view in = input;

  // Scheme.
  std::optional<std::string> scheme;
  if (!in.empty() && is_alpha(in[0])) {
    std::size_t k = 1;
    while (k < in.size() && (is_alpha(in[k]) || is_digit(in[k]) || in[k] == '+' || in[k] == '-' || in[k] == '.')) ++k;
    // Everything before the first colon can be taken for a scheme, so "localhost:8080" is refused
    // as an unsupported one instead of being read as host and port.
    if (k < in.size() && in[k] == ':') {
      scheme = text::ascii_lower(in.substr(0, k));
      in.remove_prefix(k + 1);
    }
  }
  Url u;
  if (scheme) {
    if (*scheme != "http" && *scheme != "https") return fail("only http and https addresses are supported");
    if (base && base->scheme == *scheme) {
      // Against a base of the same scheme, what follows "https:" is read as a relative reference:
      // only two slashes start a new host; "https:/x" and "https:x" keep the base's host.
    } else {
      u.scheme = *scheme;
      while (!in.empty() && is_slash(in[0])) in.remove_prefix(1);
      if (auto s = parse_after_authority_start(in, u); !s) return fail(s.error());
      return u;
    }
  }
  if (!base) return fail("the address has no scheme");

  u = *base;
  u.fragment.reset();
  if (in.size() >= 2 && is_slash(in[0]) && is_slash(in[1])) {
    while (!in.empty() && is_slash(in[0])) in.remove_prefix(1);
    // parse_authority sets these only when it finds an '@', so without clearing them here the
    // base's credentials would carry over to the new host.
    u.username.clear();
    u.password.clear();
    if (auto s = parse_after_authority_start(in, u); !s) return fail(s.error());
    return u;
  }
  // An empty reference means the base itself, without its fragment.
  if (in.empty()) return u;
  if (is_slash(in[0])) {
    split_tail(in, u, false);
    u.path.clear();
    parse_path(in, u.path);
    return u;
  }
  if (in[0] == '?') {
    split_tail(in, u, false);
    return u;
  }
  if (in[0] == '#') {
    // A reference of only a fragment is the one case that keeps the base's query.
    split_tail(in, u, true);
    return u;
  }
  split_tail(in, u, false);
  // The base's last segment gives way to the reference: "c" against "/a/b" gives "/a/c". Against
  // "/a/" the removed segment is the empty one, so the result is again "/a/c".
  if (!u.path.empty()) u.path.pop_back();
  std::string joined(1, '/');
  joined += in;
  // parse_path appends to the segments left from the base, so ".." can remove those too: "../d"
  // against "/a/b/c" gives "/a/d".
  parse_path(joined, u.path);
  return u;
}

}  // namespace parlowick::url
