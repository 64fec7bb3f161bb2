#pragma once
// The typing commands: capture the window the user was working in, bring it back, type into it,
// and press the copy keys there.

#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"
#include "typing/texts.hpp"
#include "typing/typing_target.hpp"

namespace parlowick::typing {

// What the pooled commands answer when their blocking work dies.
inline constexpr std::string_view kCopyHotkeyDied = texts::kCopyHotkeyDied.here();
inline constexpr std::string_view kReturnDied = texts::kReturnDied.here();
inline constexpr std::string_view kTypingDied = texts::kTypingDied.here();

// capture_typing_target, return_to_typing_target, type_into_typing_target, send_copy_hotkey.
std::vector<commands::Command> typing_commands(platform::Desktop& desktop, platform::Keyboard& keyboard,
                                               platform::Clock& clock, TypingSlots& slots);

}  // namespace parlowick::typing
