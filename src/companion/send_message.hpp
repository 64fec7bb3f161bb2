#pragma once
// Sending a message in a chat app: the draft is placed and verified once more, then sent by the
// app's Send button or by Enter in its message box, as each app needs.

#include <optional>
#include <string_view>
#include <vector>

#include "companion/drafts.hpp"

namespace parlowick::companion {

// The live elements (enabled, on screen) in the same order; the others are dropped.
std::vector<ElementRef> keep_live_elements(std::vector<ElementRef> elements);
// The first live element; the others are dropped.
std::optional<ElementRef> first_live_element(std::vector<ElementRef> elements);

// The body of send_conversation_message. The ChatGPT app (Codex and ChatGPT) is sent only by its
// one live Send button, after its window and the draft in its box proved unchanged; Claude by
// Enter; the Antigravity IDE and the focused window by the first live Send button, else Enter.
Status send_message(const ChatAppSeams& seams, std::string_view draft, std::optional<std::string_view> target);

}  // namespace parlowick::companion
