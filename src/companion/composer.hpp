#pragma once
// The message box of a resolved app window (the log calls it the composer): the element that takes
// the user's message, found afresh by every operation that needs it, with no waiting.

#include <string_view>

#include "companion/chat_app_call.hpp"
#include "companion/chatgpt_window.hpp"
#include "companion/conversation_target.hpp"

namespace parlowick::companion {

// The ChatGPT app's message-box name in a mode: "Do anything", "Message ChatGPT" or
// "Work with ChatGPT".
std::string_view chatgpt_composer_name(ChatGptMode mode);

// Exactly the expected name, the class token "ProseMirror", enabled and on screen; false as soon as
// a test fails or its property cannot be read.
bool is_chatgpt_composer(std::string_view expected_name, const ElementRef& element);
// The class name exactly "prompt-input", else a name holding "Type a message..."; its state is not
// looked at.
bool is_antigravity_composer(const ElementRef& element);

// The target's message box, to depth 40 under its window: Claude its Prompt group, Focused the first
// Edit, Antigravity the Edit is_antigravity_composer takes, Codex and ChatGPT the Edit (else Group)
// of the window's current mode, which must be of the target's kind. Writes
// "composer target=\"{app}\"" (and the antigravity matcher's lines). Every failure is
// "{app} is open, but its message box is not ready yet." and counts the app as open. The target's
// window reference is dropped before it returns.
TargetResult<ElementRef> find_composer(const ChatAppCall& call, ConversationTarget target);

}  // namespace parlowick::companion
