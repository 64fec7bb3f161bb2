#pragma once
// Keystrokes through XTest. Characters that no key of the keyboard map gives are typed through spare
// keycodes (those the map leaves empty), remapped in batches: within a batch each spare keycode
// stands for one character only; the map is changed and synced, clients get a moment to read it,
// and only then are the keys pressed. Before spare keycodes are remapped again, clients get time to
// read the keys typed through the old mapping. Spare keycodes keep their characters while typing
// goes on (so repeated characters need no new mapping); once typing has paused for a second, a
// thread of ours empties them again: a program killed outright leaves them mapped only when it dies
// while typing. shutdown() stops typing between two characters, sets Caps Lock back and empties
// them at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/keyboard.hpp"

namespace parlowick::platform::x11 {

class Connection;

class X11Keyboard final : public Keyboard {
 public:
  using Sym = unsigned long;  // an X key symbol
  using Code = std::uint8_t;  // an X keycode

  X11Keyboard();
  ~X11Keyboard() override;
  std::size_t send(std::span<const KeyEvent> events) override;
  bool is_key_held(std::uint16_t virtual_key) override;
  void shutdown() override;
  bool any_key_held() override;

  std::size_t spare_keycode_count() const { return spare_.size(); }

 private:
  struct Stroke {
    Sym keysym = 0;
    bool up = false;
    std::size_t events = 0;  // the key events this stroke stands for
  };
  struct Key {
    Code code = 0;
    bool shift = false;
  };
  void load_keymap();
  std::vector<Stroke> strokes_for(std::span<const KeyEvent> events) const;
  std::optional<Key> native_key(Sym keysym) const;
  void press(Code code, bool up);
  void release_held_keys();
  void release_spare_keycodes(std::chrono::steady_clock::duration after_typing);
  void start_releaser();
  void run_releaser();
  bool caps_lock_on();
  void tap_caps_lock();

  std::unique_ptr<Connection> conn_ptr_;
  Connection& conn_;
  bool have_xtest_ = false;
  Code shift_code_ = 0;
  Code caps_lock_code_ = 0;
  std::map<Sym, Key> native_;
  std::vector<Code> spare_;
  std::map<Code, Sym> spare_mapped_;  // what each spare keycode stands for now
  std::map<std::uint16_t, std::vector<Code>> modifier_codes_;
  std::chrono::steady_clock::time_point last_typed_{};
  std::set<Code> held_;  // keys we pressed and have not let go yet
  // Set by shutdown(): a send in progress stops at the next key, later ones type nothing.
  std::atomic<bool> ending_{false};
  // The thread that empties our spare keycodes once typing has paused; waits on the connection's
  // mutex.
  std::condition_variable typed_;
  bool releaser_stop_ = false;
  std::thread releaser_;
};

}  // namespace parlowick::platform::x11
