#pragma once
// The ChatGPT desktop app's windows and the mode each shows (Codex, ChatGPT or ChatGPT Work), read
// from its mode switch button "Switch mode, current mode: {mode}".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/chat_app_call.hpp"
#include "companion/conversation_target.hpp"

namespace parlowick::companion {

enum class ChatGptMode : std::uint8_t { Codex = 0, ChatGpt = 1, ChatGptWork = 2 };

// Codex gives Codex; ChatGPT and ChatGPT Work both give ChatGPT.
TargetKind kind_of_mode(ChatGptMode mode);

// The modes of the names that are exactly a mode switch button's name, in order; others left out.
std::vector<ChatGptMode> chatgpt_modes_from_names(const std::vector<std::string>& names);

// The mode the window's live switch buttons (to depth 40) agree on; none when none or several
// different modes show. The window stays the caller's.
std::optional<ChatGptMode> detect_chatgpt_mode(const ChatAppCall& call, const ElementRef& window);

// Whether the window's process runs chatgpt.exe (the file name, any ASCII case); false when the
// path cannot be read.
bool is_chatgpt_app_window(const ChatAppCall& call, const ElementRef& window);

// The window as a target of its mode's kind; none (and the window dropped) when it has no mode.
std::optional<ConversationTarget> chatgpt_window_kind(const ChatAppCall& call, ElementRef window);

// The ChatGPT app window to drive: wanted is Codex, ChatGPT, or none for either. Several candidates
// are settled by the window in front. Every failure but the first two sentences counts the app as
// open.
TargetResult<ConversationTarget> find_chatgpt_target(const ChatAppCall& call, std::optional<TargetKind> wanted);

}  // namespace parlowick::companion
