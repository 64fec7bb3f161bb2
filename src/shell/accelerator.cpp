#include "shell/accelerator.hpp"

#include <array>
#include <utility>

#include <optional>

namespace parlowick::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Key names besides letters, digits, number pad digits and function keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kNamedKeys{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"insert", "Insert"},
    {"delete", "Delete"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"`", "grave"},
    {"-", "minus"},
    {"=", "equal"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {"\\", "backslash"},
}};

std::optional<std::string> keysym_for(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    if (c >= 'a' && c <= 'z') return std::string(1, c);
    if (c >= '0' && c <= '9') return std::string(1, c);
  }
  const std::string low = lower(key);
  if (low.size() == 4 && low.starts_with("num") && low[3] >= '0' && low[3] <= '9') {
    std::string sym = "KP_";
    sym.push_back(low[3]);
    return sym;
  }
  if ((low.size() == 2 || low.size() == 3) && low[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < low.size(); ++i) {
      if (low[i] < '0' || low[i] > '9') return std::nullopt;
      n = n * 10 + (low[i] - '0');
    }
    if (low[1] != '0' && n >= 1 && n <= 24) {
      std::string sym = "F";
      sym.append(std::to_string(n));
      return sym;
    }
    return std::nullopt;
  }
  for (const auto& [name, sym] : kNamedKeys) {
    if (low == name) return std::string(sym);
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return fail("The shortcut is empty.");
  Accelerator acc;
  std::string_view rest = text;
  for (;;) {
    // The key may itself be "+"-free punctuation; split on "+" but keep a trailing "+" key out.
    const auto plus = rest.find('+');
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    const std::string mod = lower(rest.substr(0, plus));
    if (mod == "commandorcontrol" || mod == "cmdorctrl" || mod == "ctrl" || mod == "control" || mod == "command" ||
        mod == "cmd") {
      acc.ctrl = true;
    } else if (mod == "alt" || mod == "option") {
      acc.alt = true;
    } else if (mod == "shift") {
      acc.shift = true;
    } else if (mod == "super" || mod == "meta") {
      acc.super = true;
    } else {
      return fail("The shortcut " + std::string(text) +
                  " has an unknown modifier: " + std::string(rest.substr(0, plus)));
    }
    rest.remove_prefix(plus + 1);
  }
  auto sym = keysym_for(rest);
  if (!sym) return fail("The shortcut " + std::string(text) + " has an unknown key: " + std::string(rest));
  acc.keysym = std::move(*sym);
  return acc;
}

}  // namespace parlowick::shell
