#include "typing/commands.hpp"

#include <memory>
#include <string>

#include "typing/keystrokes.hpp"

namespace parlowick::typing {

std::vector<commands::Command> typing_commands(platform::Desktop& desktop, platform::Keyboard& keyboard,
                                               platform::Clock& clock, TypingSlots& slots) {
  using namespace commands;
  auto typist = std::make_shared<Typist>(desktop, keyboard, clock, slots);
  return on_lane(Lane::Typing, {
      inline_command("capture_typing_target", {}, [&desktop, &slots] { return capture_typing_target(desktop, slots); }),
      pooled("return_to_typing_target", {}, kReturnDied, [typist] { return typist->return_to_typing_target(); }),
      pooled("type_into_typing_target", {arg::text("text"), arg::boolean("pressEnter")}, kTypingDied,
             [typist](const std::string& text, bool press_enter) {
               return typist->type_into_typing_target(text, press_enter);
             }),
      pooled("send_copy_hotkey", {}, kCopyHotkeyDied, [typist] { return typist->send_copy_hotkey(); }),
  });
}

}  // namespace parlowick::typing
