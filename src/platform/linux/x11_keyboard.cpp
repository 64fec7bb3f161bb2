#include "platform/linux/x11_keyboard.hpp"

#include "platform/linux/x11_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>
#include <system_error>
#include <thread>

namespace parlowick::platform::x11 {
namespace {

// After changing the map, before typing through it.
constexpr auto kMapSettle = std::chrono::milliseconds(20);
// After typing, before the keys just used may stand for other characters. A client reads the map
// lazily, at the first key after a change, so a busy client may read it late.
constexpr auto kReadGrace = std::chrono::milliseconds(250);
// After typing, before our spare keycodes are emptied again. A client reads a key's character from
// the map as it is when it gets to the key, so one that lags behind would read nothing: well past
// what a busy desktop lags (a loaded two-core machine lagged more than a second), and short, so that
// little is left behind should the program be killed.
constexpr auto kGiveBackAfter = std::chrono::seconds(5);
// At the program's end the person may close it right after dictating: no longer than this.
constexpr auto kGiveBackAtEnd = std::chrono::seconds(1);

KeySym keysym_for_char(char32_t c) {
  switch (c) {
    case U'\b': return XK_BackSpace;
    case U'\t': return XK_Tab;
    case U'\n':
    case U'\r': return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
  }
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

KeySym keysym_for_virtual_key(std::uint16_t key) {
  switch (key) {
    case vk::kReturn: return XK_Return;
    case vk::kShift: return XK_Shift_L;
    case vk::kControl: return XK_Control_L;
    case vk::kMenu: return XK_Alt_L;
    case vk::kLeftWin: return XK_Super_L;
    case vk::kRightWin: return XK_Super_R;
    default: break;
  }
  // Letters and digits share their virtual key codes with ASCII upper case and digits.
  if (key >= 'A' && key <= 'Z') return static_cast<KeySym>(key - 'A' + 'a');
  if (key >= '0' && key <= '9') return static_cast<KeySym>(key);
  return NoSymbol;
}

bool is_high(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

X11Keyboard::~X11Keyboard() { shutdown(); }

X11Keyboard::X11Keyboard() : conn_ptr_(std::make_unique<Connection>()), conn_(*conn_ptr_) {
  if (!conn_.ok()) return;
  std::lock_guard lock(conn_.mutex());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  have_xtest_ = XTestQueryExtension(conn_.display(), &event_base, &error_base, &major, &minor) != 0;
  load_keymap();
}

void X11Keyboard::load_keymap() {
  native_.clear();
  spare_.clear();
  modifier_codes_.clear();
  shift_code_ = 0;
  caps_lock_code_ = 0;
  Display* d = conn_.display();
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return;
  const std::map<std::uint16_t, std::vector<KeySym>> modifiers = {
      {vk::kShift, {XK_Shift_L, XK_Shift_R}},
      {vk::kControl, {XK_Control_L, XK_Control_R}},
      {vk::kMenu, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}},
      {vk::kLeftWin, {XK_Super_L}},
      {vk::kRightWin, {XK_Super_R}},
  };
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && syms[i] == NoSymbol;
    const auto kc = static_cast<KeyCode>(code);
    if (empty) {
      spare_.push_back(kc);
      continue;
    }
    // A spare keycode that still stands for what we gave it stays ours.
    if (auto mine = spare_mapped_.find(kc); mine != spare_mapped_.end()) {
      if (syms[0] == mine->second) {
        spare_.push_back(kc);
        continue;
      }
      spare_mapped_.erase(mine);  // someone else has mapped it since
    }
    // Unshifted first, then shifted; the first key found for a symbol wins.
    if (syms[0] != NoSymbol) native_.try_emplace(syms[0], Key{kc, false});
    if (per_code > 1 && syms[1] != NoSymbol) native_.try_emplace(syms[1], Key{kc, true});
    for (const auto& [key, names] : modifiers) {
      for (KeySym s : names) {
        if (syms[0] == s) modifier_codes_[key].push_back(kc);
      }
    }
  }
  XFree(map);
  if (auto it = native_.find(XK_Shift_L); it != native_.end()) shift_code_ = it->second.code;
  if (auto it = native_.find(XK_Caps_Lock); it != native_.end() && !it->second.shift) caps_lock_code_ = it->second.code;
  // A shifted symbol needs our Shift; without one, such symbols go through spare keycodes.
  if (shift_code_ == 0) std::erase_if(native_, [](const auto& e) { return e.second.shift; });
}

std::optional<X11Keyboard::Key> X11Keyboard::native_key(KeySym keysym) const {
  auto it = native_.find(keysym);
  if (it == native_.end()) return std::nullopt;
  return it->second;
}

std::vector<X11Keyboard::Stroke> X11Keyboard::strokes_for(std::span<const KeyEvent> events) const {
  std::vector<Stroke> out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& e = events[i];
    if (e.kind == KeyEvent::Kind::VirtualKey) {
      out.push_back({keysym_for_virtual_key(e.code), e.up, 1});
      continue;
    }
    // A surrogate pair comes as high down, high up, low down, low up: one character.
    if (is_high(e.code) && !e.up && i + 3 < events.size() && events[i + 1] == KeyEvent::unit(e.code, true) &&
        events[i + 2].kind == KeyEvent::Kind::Unicode && is_low(events[i + 2].code) && !events[i + 2].up &&
        events[i + 3] == KeyEvent::unit(events[i + 2].code, true)) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(e.code) - 0xD800) << 10) + (events[i + 2].code - 0xDC00);
      out.push_back({keysym_for_char(c), false, 2});
      out.push_back({keysym_for_char(c), true, 2});
      i += 3;
      continue;
    }
    const char32_t c = (is_high(e.code) || is_low(e.code)) ? U'\uFFFD' : e.code;
    out.push_back({keysym_for_char(c), e.up, 1});
  }
  return out;
}

void X11Keyboard::press(KeyCode code, bool up) {
  XTestFakeKeyEvent(conn_.display(), code, up ? False : True, CurrentTime);
  if (up) {
    held_.erase(code);
  } else {
    held_.insert(code);
  }
}

void X11Keyboard::release_held_keys() {
  if (held_.empty()) return;
  const std::set<Code> held = held_;
  for (Code code : held) press(code, true);
  XSync(conn_.display(), False);
}

std::size_t X11Keyboard::send(std::span<const KeyEvent> events) {
  if (!conn_.ok() || !have_xtest_ || ending_.load()) return 0;
  std::lock_guard lock(conn_.mutex());
  if (ending_.load()) return 0;  // shut down while this send waited for the connection
  Display* d = conn_.display();
  load_keymap();  // the user may have switched layouts since
  const auto strokes = strokes_for(events);
  // Caps Lock would turn the case of every letter around: off while typing, and on again after.
  const bool caps_locked = caps_lock_on();
  if (caps_locked) {
    tap_caps_lock();
    // A client that has not read the map yet reads it on this key; changing the map while it does
    // can leave it with the old one for good. So the grace after typing applies here too.
    last_typed_ = std::chrono::steady_clock::now();
  }
  std::size_t done = 0;  // key events typed so far
  std::size_t next = 0;  // first stroke not yet typed
  bool stopped = false;  // by shutdown(), between two keys
  while (next < strokes.size() && !stopped) {
    // Plan one batch: strokes up to the point where a further character would need a spare keycode
    // that this batch already gives to another.
    std::map<KeySym, KeyCode> spare_for;  // in this batch
    std::set<KeyCode> taken;
    std::vector<std::pair<KeyCode, KeySym>> remaps;
    std::size_t end = next;
    for (; end < strokes.size(); ++end) {
      const KeySym ks = strokes[end].keysym;
      if (ks == NoSymbol || native_key(ks) || spare_for.contains(ks)) continue;
      std::optional<KeyCode> code;
      for (const auto& [kc, mapped] : spare_mapped_) {
        if (mapped == ks && !taken.contains(kc)) code = kc;
      }
      if (!code) {
        for (KeyCode kc : spare_) {
          if (taken.contains(kc)) continue;
          // Prefer a keycode that stands for nothing this batch types.
          code = kc;
          if (!spare_mapped_.contains(kc)) break;
        }
        if (!code) break;  // no keycode left: the rest waits for the next batch
        remaps.emplace_back(*code, ks);
      }
      spare_for[ks] = *code;
      taken.insert(*code);
    }
    if (end == next) break;  // a character that cannot be typed at all (no spare keycodes)
    if (!remaps.empty()) {
      const auto since = std::chrono::steady_clock::now() - last_typed_;
      if (since < kReadGrace) std::this_thread::sleep_for(kReadGrace - since);
      if (ending_.load()) {
        stopped = true;
        break;
      }
      for (const auto& [kc, ks] : remaps) {
        KeySym both[2] = {ks, ks};  // the same symbol with and without Shift
        XChangeKeyboardMapping(d, kc, 2, both, 1);
        spare_mapped_[kc] = ks;
      }
      XSync(d, False);
      std::this_thread::sleep_for(kMapSettle);
      start_releaser();
    }
    for (std::size_t i = next; i < end; ++i) {
      // Between characters: a key let go of, or a modifier, is still typed.
      if (!strokes[i].up && ending_.load()) {
        stopped = true;
        end = i;
        break;
      }
      const Stroke& s = strokes[i];
      if (s.keysym != NoSymbol) {
        if (auto key = native_key(s.keysym)) {
          if (key->shift && !s.up) press(shift_code_, false);
          press(key->code, s.up);
          if (key->shift && s.up) press(shift_code_, true);
        } else {
          press(spare_for.at(s.keysym), s.up);
        }
      }
      done += s.events;
    }
    XSync(d, False);
    last_typed_ = std::chrono::steady_clock::now();
    next = end;
  }
  // Stopped with a modifier of ours down: it goes up.
  if (stopped) release_held_keys();
  if (caps_locked) tap_caps_lock();
  if (!spare_mapped_.empty()) typed_.notify_all();  // the releaser counts from this typing
  conn_.take_errors();
  return done;
}

bool X11Keyboard::caps_lock_on() {
  if (caps_lock_code_ == 0) return false;
  ::Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(conn_.display(), conn_.root(), &root, &child, &x, &y, &wx, &wy, &mask);
  return (mask & LockMask) != 0;
}

void X11Keyboard::tap_caps_lock() {
  press(caps_lock_code_, false);
  press(caps_lock_code_, true);
  XSync(conn_.display(), False);
}

void X11Keyboard::release_spare_keycodes(std::chrono::steady_clock::duration after_typing) {
  if (spare_mapped_.empty()) return;
  // Empty again when we are done, so the keycodes are spare for a later run of the program too. Until
  // then they keep their characters: changing the map again soon after typing could reach a client
  // before it has read the keys typed through the old one. At the program's end too: a person may
  // close it right after dictating.
  const auto since = std::chrono::steady_clock::now() - last_typed_;
  if (since < after_typing) std::this_thread::sleep_for(after_typing - since);
  for (const auto& [kc, ks] : spare_mapped_) {
    KeySym none[1] = {NoSymbol};
    XChangeKeyboardMapping(conn_.display(), kc, 1, none, 1);
  }
  spare_mapped_.clear();
  XSync(conn_.display(), False);
}

void X11Keyboard::start_releaser() {
  if (releaser_.joinable() || releaser_stop_) return;
  try {
    releaser_ = std::thread([this] { run_releaser(); });
  } catch (const std::system_error&) {
    // Without the thread our keycodes are emptied at shutdown only.
  }
}

// Under the connection's lock, which waiting lets go of.
void X11Keyboard::run_releaser() {
  std::unique_lock lock(conn_.mutex());
  while (!releaser_stop_) {
    if (spare_mapped_.empty()) {
      typed_.wait(lock);
      continue;
    }
    const auto due = last_typed_ + kGiveBackAfter;
    if (std::chrono::steady_clock::now() < due) {
      typed_.wait_until(lock, due);
      continue;
    }
    release_spare_keycodes(kGiveBackAfter);
  }
}

void X11Keyboard::shutdown() {
  ending_.store(true);
  if (!conn_.ok()) return;
  std::thread releaser;
  {
    // Taking the lock waits for a send in progress, which stops at its next key.
    std::lock_guard lock(conn_.mutex());
    releaser_stop_ = true;
    releaser = std::move(releaser_);
  }
  typed_.notify_all();
  if (releaser.joinable()) releaser.join();
  std::lock_guard lock(conn_.mutex());
  release_held_keys();
  release_spare_keycodes(kGiveBackAtEnd);
}

bool X11Keyboard::is_key_held(std::uint16_t virtual_key) {
  if (!conn_.ok()) return false;
  std::lock_guard lock(conn_.mutex());
  auto it = modifier_codes_.find(virtual_key);
  if (it == modifier_codes_.end()) return false;
  char keys[32] = {};
  XQueryKeymap(conn_.display(), keys);
  for (KeyCode kc : it->second) {
    if ((static_cast<unsigned char>(keys[kc / 8]) >> (kc % 8)) & 1U) return true;
  }
  return false;
}

bool X11Keyboard::any_key_held() {
  if (!conn_.ok()) return false;
  std::lock_guard lock(conn_.mutex());
  char keys[32] = {};
  XQueryKeymap(conn_.display(), keys);
  for (char bits : keys) {
    if (bits != 0) return true;
  }
  return false;
}

}  // namespace parlowick::platform::x11
