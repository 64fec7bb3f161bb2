#pragma once
// Keystrokes through XTest. Characters that no key of the keyboard map gives are typed through spare
// keycodes (those the map leaves empty), remapped in batches: within a batch each spare keycode
// stands for one character only; the map is changed and synced, clients get a moment to read it,
// and only then are the keys pressed. Before spare keycodes are remapped again, clients get time to
// read the keys typed through the old mapping.

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <vector>

#include "platform/keyboard.hpp"
#include "platform/linux/x11_connection.hpp"

namespace parlowick::platform::x11 {

class X11Keyboard final : public Keyboard {
 public:
  X11Keyboard();
  std::size_t send(std::span<const KeyEvent> events) override;
  bool is_key_held(std::uint16_t virtual_key) override;

  std::size_t spare_keycode_count() const { return spare_.size(); }

 private:
  struct Stroke {
    KeySym keysym = NoSymbol;
    bool up = false;
    std::size_t events = 0;  // the key events this stroke stands for
  };
  struct Key {
    KeyCode code = 0;
    bool shift = false;
  };
  void load_keymap();
  std::vector<Stroke> strokes_for(std::span<const KeyEvent> events) const;
  std::optional<Key> native_key(KeySym keysym) const;
  void press(KeyCode code, bool up);

  Connection conn_;
  bool have_xtest_ = false;
  KeyCode shift_code_ = 0;
  std::map<KeySym, Key> native_;
  std::vector<KeyCode> spare_;
  std::map<KeyCode, KeySym> spare_mapped_;  // what each spare keycode stands for now
  std::map<std::uint16_t, std::vector<KeyCode>> modifier_codes_;
  std::chrono::steady_clock::time_point last_typed_{};
};

}  // namespace parlowick::platform::x11
