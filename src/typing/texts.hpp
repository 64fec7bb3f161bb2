#pragma once
// The typing texts that depend on the platform, each in its Windows and Linux form.

#include "util/platform_text.hpp"

namespace parlowick::typing::texts {

using util::PlatformText;

// The keystrokes did not all go in. On Linux that is the X server refusing them or running out of
// keys to type a character with; nothing like an administrator's window applies there.
inline constexpr PlatformText kBlocked{
    "Windows blocked the typing. If that program runs as administrator, Parlowick can't type into it.",
    "The desktop blocked the typing."};

// What the pooled commands answer when their blocking work dies.
inline constexpr PlatformText kCopyHotkeyDied{"Windows stopped responding.", "The system stopped responding."};
inline constexpr PlatformText kReturnDied{"Windows stopped responding. Please try again.",
                                          "The system stopped responding. Please try again."};
inline constexpr PlatformText kTypingDied{"Windows stopped responding. Nothing was typed.",
                                          "The system stopped responding. Nothing was typed."};

}  // namespace parlowick::typing::texts
