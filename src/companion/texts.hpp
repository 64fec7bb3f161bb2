#pragma once
// The chat-app texts that depend on the platform, each in its Windows and Linux form. On Linux no
// automation client ever starts, so every chat-app command answers the start failure: there it
// says that the Linux program does not reach chat apps. The texts of the steps after a client has
// started (the clipboard, Send, window handles, the target labels) are met only on Windows and
// stay where they are used.

#include "util/platform_text.hpp"

namespace parlowick::companion::texts {

using util::PlatformText;

inline constexpr PlatformText kAccessibilityCouldNotStart{"Windows accessibility could not start.",
                                                          "Parlowick can't reach chat apps on Linux."};
// What a chat-app command answers when its blocking work dies.
inline constexpr PlatformText kAccessibilityDied{"Windows accessibility stopped unexpectedly. Please try again.",
                                                 "Chat-app access stopped unexpectedly. Please try again."};

}  // namespace parlowick::companion::texts
