#pragma once
// Target resolution: the `target` argument of a chat-app command ("claude", "codex", "chatgpt",
// "antigravity", "focused", "current", or anything else for the first app found) turned into the
// app's window, or a sentence for the user.

#include <optional>
#include <string>
#include <string_view>

#include "companion/chat_app_call.hpp"
#include "companion/conversation_target.hpp"

namespace parlowick::companion {

// The debug form of an optional text: None, or Some("...") with the escapes of debug_quoted.
std::string debug_optional(std::optional<std::string_view> text);

// Whether the window's process is the Claude desktop app (a claude.exe under WindowsApps); false
// when its path cannot be read.
bool is_claude_app_window(const ChatAppCall& call, const ElementRef& window);
// A name holding "Antigravity IDE", else a process path holding "antigravity" in any case. Never
// fails, so it serves as a search filter.
bool is_antigravity_window(const ChatAppCall& call, const ElementRef& element);

// The first Claude app window (named Claude, to depth 3) that shows its Prompt group (to depth 40).
TargetResult<ElementRef> find_claude_target(const ChatAppCall& call);
// The first window to depth 3 that is_antigravity_window takes.
TargetResult<ElementRef> find_antigravity_target(const ChatAppCall& call);
// The window in front: the app its process path names, else the Window (to depth 7) whose handle is
// the foreground window's, as kind Focused.
TargetResult<ConversationTarget> resolve_focused_target(const ChatAppCall& call);

// Writes "resolve_target requested={debug form}" first, then resolves. The failure says by
// app_open() whether the app was seen open (the status report's "found"); the sentences are:
//   open:     "The Claude chat app is open, but its message box is not ready yet.", and the
//             "ChatGPT is open, but ..." sentences of find_chatgpt_target;
//   not open: every other sentence, "Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open."
//             and "A window called Claude is open, but it is not the Claude chat app — ..." included.
TargetResult<ConversationTarget> resolve_target(const ChatAppCall& call, std::optional<std::string_view> target);

}  // namespace parlowick::companion
