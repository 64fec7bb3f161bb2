#pragma once
// Synthesised keystrokes and the state of the user's keys.

#include <cstddef>
#include <cstdint>
#include <span>

namespace parlowick::platform {

// Virtual key codes, numbered as Windows numbers them.
namespace vk {
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kC = 0x43;
inline constexpr std::uint16_t kLeftWin = 0x5B;
inline constexpr std::uint16_t kRightWin = 0x5C;
}  // namespace vk

struct KeyEvent {
  enum class Kind : std::uint8_t { Unicode, VirtualKey };
  Kind kind = Kind::Unicode;
  std::uint16_t code = 0;  // a UTF-16 code unit, or a virtual key
  bool up = false;

  static KeyEvent unit(char16_t u, bool up) { return {Kind::Unicode, static_cast<std::uint16_t>(u), up}; }
  static KeyEvent key(std::uint16_t vk, bool up) { return {Kind::VirtualKey, vk, up}; }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Sends the events in order, as one batch; answers how many went in.
  virtual std::size_t send(std::span<const KeyEvent> events) = 0;
  // Whether the user holds the key down right now.
  virtual bool is_key_held(std::uint16_t virtual_key) = 0;
  // At the program's end: stops a send in progress between two keys (leaving no key down), then
  // gives back whatever typing changed of the user's keyboard. Later sends type nothing.
  virtual void shutdown() {}
  // Whether the user holds any key of the keyboard down right now (mouse buttons do not count).
  virtual bool any_key_held() = 0;
};

}  // namespace parlowick::platform
