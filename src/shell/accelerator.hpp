#pragma once
// Accelerator texts of the page's global shortcuts ("CommandOrControl+Shift+Space").

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace parlowick::shell {

struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // The X11 keysym name of the key ("space", "F23", "KP_5", "semicolon").
  std::string keysym;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads "Modifier+...+Key". Modifiers may come in any order and any letter case; the key name is
// one of the names the page produces. Fails with a text for the user.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace parlowick::shell
