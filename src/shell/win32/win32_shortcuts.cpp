#include "shell/win32/win32_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace parlowick::shell::win32 {

namespace {

// How often a held shortcut's key is looked at for its release.
constexpr UINT kReleasePollMs = 15;

}  // namespace

std::optional<UINT> virtual_key_of(const std::string& keysym) {
  if (keysym.size() == 1) {
    const char c = keysym[0];
    if (c >= 'a' && c <= 'z') return static_cast<UINT>('A' + (c - 'a'));
    if (c >= '0' && c <= '9') return static_cast<UINT>(c);
  }
  if (keysym.size() == 4 && keysym.starts_with("KP_") && keysym[3] >= '0' && keysym[3] <= '9') {
    return static_cast<UINT>(VK_NUMPAD0 + (keysym[3] - '0'));
  }
  if (keysym.size() >= 2 && keysym.size() <= 3 && keysym[0] == 'F') {
    const int n = std::stoi(keysym.substr(1));
    if (n >= 1 && n <= 24) return static_cast<UINT>(VK_F1 + n - 1);
  }
  static constexpr std::array<std::pair<std::string_view, UINT>, 26> kNamed{{
      {"space", VK_SPACE},
      {"Return", VK_RETURN},
      {"Tab", VK_TAB},
      {"BackSpace", VK_BACK},
      {"Insert", VK_INSERT},
      {"Delete", VK_DELETE},
      {"Home", VK_HOME},
      {"End", VK_END},
      {"Page_Up", VK_PRIOR},
      {"Page_Down", VK_NEXT},
      {"Up", VK_UP},
      {"Down", VK_DOWN},
      {"Left", VK_LEFT},
      {"Right", VK_RIGHT},
      {"grave", VK_OEM_3},
      {"minus", VK_OEM_MINUS},
      {"equal", VK_OEM_PLUS},
      {"bracketleft", VK_OEM_4},
      {"bracketright", VK_OEM_6},
      {"semicolon", VK_OEM_1},
      {"apostrophe", VK_OEM_7},
      {"comma", VK_OEM_COMMA},
      {"period", VK_OEM_PERIOD},
      {"slash", VK_OEM_2},
      {"backslash", VK_OEM_5},
      {"KP_Enter", VK_RETURN},
  }};
  for (const auto& [name, vk] : kNamed) {
    if (keysym == name) return vk;
  }
  return std::nullopt;
}

Win32Shortcuts::Win32Shortcuts(HWND target, Notify notify) : target_(target), notify_(std::move(notify)) {}

Win32Shortcuts::~Win32Shortcuts() {
  remove_all();
  if (timing_) KillTimer(target_, kReleaseTimer);
}

Status Win32Shortcuts::add(const std::string& label, const std::string& text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  for (const auto& e : entries_) {
    if (e.accelerator == *parsed) return fail("The shortcut " + text + " is already registered.");
  }
  auto vk = virtual_key_of(parsed->keysym);
  if (!vk) return fail("The key of the shortcut " + text + " is not on this keyboard.");
  const UINT modifiers = (parsed->ctrl ? MOD_CONTROL : 0u) | (parsed->alt ? MOD_ALT : 0u) |
                         (parsed->shift ? MOD_SHIFT : 0u) | (parsed->super ? MOD_WIN : 0u);
  const int id = next_id_++;
  // No repeated WM_HOTKEY while the keys are held: one press, then the release we watch for.
  if (!RegisterHotKey(target_, id, modifiers | MOD_NOREPEAT, *vk)) {
    return fail("The shortcut " + text + " is already in use by another application.");
  }
  entries_.push_back(Entry{id, label, text, *parsed, *vk, false});
  return ok();
}

void Win32Shortcuts::drop(const Entry& entry) { UnregisterHotKey(target_, entry.id); }

Status Win32Shortcuts::remove(const std::string& text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.accelerator == *parsed; });
  if (it != entries_.end()) {
    drop(*it);
    entries_.erase(it);
  }
  return ok();
}

void Win32Shortcuts::remove_all() {
  for (const auto& e : entries_) drop(e);
  entries_.clear();
}

void Win32Shortcuts::remove_window(const std::string& label) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->label == label) {
      drop(*it);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<bool> Win32Shortcuts::contains(const std::string& text) const {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.accelerator == *parsed; });
}

void Win32Shortcuts::on_hotkey(int id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == entries_.end() || it->down) return;
  it->down = true;
  // Copies: the page's handler may unregister the shortcut while it runs.
  const std::string label = it->label, text = it->text;
  if (!timing_) timing_ = SetTimer(target_, kReleaseTimer, kReleasePollMs, nullptr) != 0;
  notify_(label, text, true);
}

void Win32Shortcuts::on_timer() {
  std::vector<std::pair<std::string, std::string>> released;
  bool held = false;
  for (auto& e : entries_) {
    if (!e.down) continue;
    if ((GetAsyncKeyState(static_cast<int>(e.vk)) & 0x8000) != 0) {
      held = true;
      continue;
    }
    e.down = false;
    released.emplace_back(e.label, e.text);
  }
  if (!held && timing_) {
    KillTimer(target_, kReleaseTimer);
    timing_ = false;
  }
  for (const auto& [label, text] : released) notify_(label, text, false);
}

}  // namespace parlowick::shell::win32
