#include "companion/ui_automation.hpp"

#include <chrono>
#include <cstdio>

#include "util/text.hpp"

namespace parlowick::companion {
namespace {

using platform::KeyEvent;

// One scalar of UTF-8 at s[i]: its length in bytes; a byte that starts no valid sequence counts as
// one character that is not white space.
std::size_t next_scalar(std::string_view s, std::size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    c = 0xFFFD;
    return 1;
  }
  c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      c = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (b & 0x3F);
  }
  return len;
}

// The depth-first pass shared by both searches.
class Pass {
 public:
  Pass(AutomationClient& client, const ElementSearch& search, platform::TreeWalker& walker, bool first_only)
      : client_(client), search_(search), walker_(walker), first_only_(first_only) {}

  // Visits `element` at `depth`; true once the pass is over (a failure, or the first match when
  // only the first is wanted).
  bool visit(const ElementRef& element, std::uint32_t depth) {
    bool is_root = false;
    if (search_.root) {
      auto same = client_.compare_elements(element, search_.root);
      if (!same) return fail(same.error());
      is_root = *same;
    }
    if (!is_root) {
      auto match = passes(element);
      if (!match) return fail(match.error());
      if (*match) {
        found_.push_back(element);
        if (first_only_) return true;
      }
    }
    if (depth >= search_.depth) return false;
    auto child = walker_.first_child(element);
    while (child.ok()) {
      const ElementRef current = std::move(child).value();
      if (visit(current, depth + 1)) return true;
      child = walker_.next_sibling(current);
    }
    return false;
  }

  AutomationResult<std::vector<ElementRef>> result() && {
    if (error_) return *error_;
    if (found_.empty()) return platform::not_found_error();
    return std::move(found_);
  }

 private:
  AutomationResult<bool> passes(const ElementRef& element) {
    if (search_.control_type) {
      // Both are read for every element that reaches this test.
      auto type = element->control_type();
      if (!type) return type.error();
      auto control = element->is_control_element();
      if (!control) return control.error();
      if (*type != *search_.control_type || !*control) return false;
    }
    if (search_.name) {
      auto name = element->name();
      if (!name) return name.error();
      if (!name_matches(*name, *search_.name)) return false;
    }
    for (const ElementFilter& filter : search_.filters) {
      auto yes = filter(element);
      if (!yes) return yes.error();
      if (!*yes) return false;
    }
    return true;
  }

  bool fail(const AutomationError& e) {
    error_ = e;
    found_.clear();
    return true;
  }

  AutomationClient& client_;
  const ElementSearch& search_;
  platform::TreeWalker& walker_;
  const bool first_only_;
  std::vector<ElementRef> found_;
  std::optional<AutomationError> error_;
};

AutomationResult<std::vector<ElementRef>> run_search(AutomationClient& client, const ElementSearch& search,
                                                     bool first_only) {
  auto walker = client.control_view_walker();
  if (!walker) return walker.error();
  ElementRef root = search.root;
  if (!root) {
    auto desktop = client.root_element();
    if (!desktop) return desktop.error();
    root = std::move(desktop).value();
  }
  Pass pass(client, search, **walker, first_only);
  pass.visit(root, 1);
  return std::move(pass).result();
}

struct NamedKey {
  std::string_view name;
  std::uint16_t key;
  bool modifier;
};

constexpr NamedKey kNamedKeys[] = {
    {"ctrl", 0x11, true},       {"shift", 0x10, true}, {"alt", 0x12, true},  {"enter", 0x0D, false},
    {"backspace", 0x08, false}, {"tab", 0x09, false},  {"esc", 0x1B, false}, {"delete", 0x2E, false},
};

// E_INVALIDARG: a key string that names no key.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION): a clipboard text with an unpaired surrogate.
constexpr std::int32_t kNoUnicodeTranslation = static_cast<std::int32_t>(0x80070459u);

}  // namespace

Result<std::unique_ptr<AutomationClient>> start_ui_automation(platform::Automation& automation) {
  std::unique_ptr<AutomationClient> client = automation.start();
  if (!client) return fail(std::string(kAccessibilityCouldNotStart));
  return client;
}

AutomationResult<ElementRef> search_first(AutomationClient& client, const ElementSearch& search) {
  auto found = run_search(client, search, true);
  if (!found) return found.error();
  return found->front();
}

AutomationResult<std::vector<ElementRef>> search_all(AutomationClient& client, const ElementSearch& search) {
  return run_search(client, search, false);
}

bool name_matches(std::string_view name, std::string_view wanted) { return text::ascii_iequals(name, wanted); }

bool is_live_element(const ElementRef& element) {
  auto enabled = element->is_enabled();
  if (!enabled || !*enabled) return false;
  auto offscreen = element->is_offscreen();
  return offscreen.ok() && !*offscreen;
}

std::vector<std::string_view> class_tokens(std::string_view class_name) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < class_name.size()) {
    char32_t c;
    const std::size_t n = next_scalar(class_name, i, c);
    if (text::is_unicode_white_space(c)) {
      if (start != std::string_view::npos) tokens.push_back(class_name.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) tokens.push_back(class_name.substr(start));
  return tokens;
}

bool has_class_token(std::string_view class_name, std::string_view token) {
  for (std::string_view t : class_tokens(class_name)) {
    if (t == token) return true;
  }
  return false;
}

std::int32_t window_middle(const Rect& window) {
  // Wrapping arithmetic: a rectangle at the edges of the range must not be undefined behaviour.
  const auto width = static_cast<std::int32_t>(static_cast<std::uint32_t>(window.right) -
                                               static_cast<std::uint32_t>(window.left) + 1u);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(window.left) + static_cast<std::uint32_t>(width / 2));
}

bool lies_in_left_half(const Rect& r, std::int32_t middle) { return r.left < middle; }

AutomationResult<std::vector<std::vector<KeyEvent>>> key_batches(AutomationClient& client, std::string_view keys) {
  std::vector<std::vector<KeyEvent>> batches;
  std::vector<std::uint16_t> held;
  std::size_t i = 0;
  while (i < keys.size()) {
    std::uint16_t key = 0;
    bool modifier = false;
    const char c = keys[i];
    if (c == '{') {
      const std::size_t close = keys.find('}', i);
      if (close == std::string_view::npos)
        return AutomationError{kInvalidArgument, "The key string has an open brace."};
      const std::string_view name = keys.substr(i + 1, close - i - 1);
      const NamedKey* named = nullptr;
      for (const NamedKey& k : kNamedKeys) {
        if (k.name == name) named = &k;
      }
      if (named == nullptr)
        return AutomationError{kInvalidArgument, "The key string names an unknown key: " + std::string(name)};
      key = named->key;
      modifier = named->modifier;
      i = close + 1;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      key = client.letter_key(static_cast<char16_t>(c));
      ++i;
    } else if (c >= '0' && c <= '9') {
      key = static_cast<std::uint16_t>(c);
      ++i;
    } else {
      return AutomationError{kInvalidArgument, std::string("The key string holds a character with no key: ") + c};
    }
    if (modifier) {
      held.push_back(key);
      continue;
    }
    std::vector<KeyEvent> batch;
    for (std::uint16_t m : held) batch.push_back(KeyEvent::key(m, false));
    batch.push_back(KeyEvent::key(key, false));
    batch.push_back(KeyEvent::key(key, true));
    for (auto m = held.rbegin(); m != held.rend(); ++m) batch.push_back(KeyEvent::key(*m, true));
    held.clear();
    batches.push_back(std::move(batch));
  }
  if (!held.empty()) return AutomationError{kInvalidArgument, "The key string ends with a held key."};
  return batches;
}

AutomationStatus press_keys(AutomationClient& client, const ElementRef& element, std::string_view keys) {
  auto batches = key_batches(client, keys);
  if (!batches) return batches.error();
  auto focused = element->set_focus();
  if (!focused) return focused.error();
  for (const auto& batch : *batches) {
    auto sent = client.send_keys(batch);
    if (!sent) return sent.error();
  }
  return Unit{};
}

AutomationStatus open_clipboard(AutomationClient& client, platform::Clock& clock) {
  constexpr int kAttempts = 11;
  for (int attempt = 1;; ++attempt) {
    auto opened = client.try_open_clipboard();
    if (opened || attempt == kAttempts) return opened;
    clock.sleep_for(std::chrono::milliseconds(5));
  }
}

AutomationResult<std::string> read_clipboard_text(AutomationClient& client) {
  auto units = client.clipboard_text_units();
  if (!units) return units.error();
  auto text = strict_utf16_to_utf8(*units);
  if (!text) {
    return AutomationError{kNoUnicodeTranslation,
                           "No mapping for the Unicode character exists in the target multi-byte code page."};
  }
  return std::move(*text);
}

void close_clipboard(AutomationClient& client) { client.close_clipboard(); }

std::optional<std::string> strict_utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

namespace {

// Characters the debug form writes as \u{...}: combining marks (which would join the quote or the
// character before them), invisible format characters, line and paragraph separators, private use
// and noncharacters.
bool escaped_in_debug_form(char32_t c) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F},    {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
      {0x05BF, 0x05BF},    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605}, {0x0610, 0x061A},
      {0x061C, 0x061C},    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DD}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
      {0x06EA, 0x06ED},    {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
      {0x0E47, 0x0E4E},    {0x180B, 0x180F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},
      {0x2060, 0x2064},    {0x2066, 0x206F}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xE000, 0xF8FF},
      {0xFE00, 0xFE0F},    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF},
      {0xF0000, 0x10FFFF},
  };
  for (const Range& r : kRanges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    const std::size_t n = next_scalar(text, i, c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (escaped_in_debug_form(c)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out += hex;
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string debug_form(const AutomationError& error) {
  return "Error { code: " + std::to_string(error.code) + ", message: " + debug_quoted(error.message) + " }";
}

}  // namespace parlowick::companion
