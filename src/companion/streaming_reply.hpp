#pragma once
// The reply a chat app is still writing, read as the texts that begin in the left half of its
// window, in reading order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "companion/debug_log.hpp"
#include "companion/ui_automation.hpp"
#include "platform/automation.hpp"
#include "platform/desktop.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

// One piece of the reading: where its element begins and its name, trimmed, never empty.
struct StreamingTextItem {
  std::int32_t top = 0;
  std::int32_t left = 0;
  std::string text;
  friend bool operator==(const StreamingTextItem&, const StreamingTextItem&) = default;
};

// The item of one Text element: none when its name cannot be read or is blank, or when its
// rectangle cannot be read or its left edge is not left of the middle. The rectangle is read only
// for a non-blank name.
std::optional<StreamingTextItem> streaming_text_item(const ElementRef& element, std::int32_t middle);

// The names of the window's Text elements (to depth 40) that begin left of its middle, top to
// bottom and then left to right (equal positions keep the search's order), joined by single
// spaces. Codex and ChatGPT answer the empty text at once. Fails with the start or resolution
// sentence, or "The window's position could not be read.".
Result<std::string> read_streaming_reply(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                         std::optional<std::string_view> target);

}  // namespace parlowick::companion
