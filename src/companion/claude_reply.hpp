#pragma once
// The Claude reply reader: finds the Claude desktop app's window, tells whether Claude is still
// writing, counts its replies and renders the last few as plain text, code fenced as in Markdown,
// for reading aloud.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion/records.hpp"
#include "companion/ui_automation.hpp"
#include "platform/desktop.hpp"
#include "util/result.hpp"

namespace parlowick::companion {

using platform::Desktop;
using platform::WindowHandle;

inline constexpr std::string_view kClaudeNotOpen = "The Claude desktop app isn't open.";
inline constexpr std::string_view kClaudeWindowUnreadable = "The Claude window could not be read.";

// How far the busy and reply searches look below the window, and the reply text walk below a reply.
inline constexpr std::uint32_t kReplySearchDepth = 60;
inline constexpr std::uint32_t kReplyTextDepth = 40;
// How many of the last replies are rendered.
inline constexpr std::size_t kRecentReplies = 6;

// One Text element of a reply.
struct ReplyPiece {
  std::string text;  // never empty, no white space at either end
  std::int32_t top = 0;
  std::int32_t bottom = 0;  // both 0 when the rectangle cannot be read
  bool code = false;
  friend bool operator==(const ReplyPiece&, const ReplyPiece&) = default;
};

// A reply element with the top edge it sorts by; the smallest 32-bit value when unreadable.
struct ReplySortKey {
  std::int32_t top = 0;
  ElementRef element;
};

// The window chosen for one call: the typing target when it is a visible Claude window (its title
// does not matter), else the first visible Claude window with a non-blank title in enumeration
// order; 0 when there is none.
WindowHandle choose_claude_window(Desktop& desktop, const std::atomic<WindowHandle>& typing_target);
// One step of the enumeration: false (stop) once `window` qualifies and is stored in `slot`.
bool enum_claude_window(Desktop& desktop, WindowHandle window, WindowHandle& slot);

// A live button whose name starts with "Stop" (letter case counts); an unreadable property makes it
// false.
bool is_live_stop_button(const ElementRef& element);
// A reply of Claude's, by its class tokens; an unreadable class name makes it false.
bool is_claude_message(const ElementRef& element);
// Each reply's rectangle read once, in list order.
std::vector<ReplySortKey> element_sort_keys(const std::vector<ElementRef>& replies);

// Appends the pieces of `element` and its raw-view subtree (depth 0 is the reply itself) in
// document order, leaving out the user's own message bubbles. Never fails: whatever cannot be read
// is left out.
void collect_reply_text(AutomationClient& client, const ElementRef& element, bool inherited_code, std::uint32_t depth,
                        std::vector<ReplyPiece>& pieces);
// The pieces joined by a space, a line break or a blank line by their vertical gap, code fenced
// with three backquotes, trimmed.
std::string render_reply_text(const std::vector<ReplyPiece>& pieces);
// The texts of the last `count` replies (of those given in reading order), in the same order,
// empty texts included.
std::vector<std::string> render_recent_replies(AutomationClient& client, const std::vector<ReplySortKey>& replies,
                                               std::size_t count);

// The state of the Claude window now, or "The Claude desktop app isn't open.", "Windows
// accessibility could not start." or "The Claude window could not be read.".
Result<ClaudeReplyState> read_claude_reply_state(platform::Automation& automation, Desktop& desktop,
                                                 const std::atomic<WindowHandle>& typing_target);

}  // namespace parlowick::companion
