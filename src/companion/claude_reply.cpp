#include "companion/claude_reply.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "typing/typing_target.hpp"
#include "util/text.hpp"

namespace parlowick::companion {
namespace {

// The fences around a run of code: entering, leaving, and closing at the end of the reply.
constexpr std::string_view kEnterCode = "\n\n```\n";
constexpr std::string_view kLeaveCode = "\n```\n\n";
constexpr std::string_view kCloseCode = "\n```";
// Pieces closer than this (top minus the previous bottom) sit on one line.
constexpr std::int64_t kLineGap = 7;

bool usable_typing_target(Desktop& desktop, WindowHandle window) {
  return window != 0 && desktop.is_window(window) && desktop.is_visible(window) &&
         typing::is_claude_window(desktop, window);
}

}  // namespace

bool enum_claude_window(Desktop& desktop, WindowHandle window, WindowHandle& slot) {
  if (!desktop.is_visible(window)) return true;
  if (!typing::is_claude_window(desktop, window)) return true;
  // Claude's helper windows have no title; its chat windows do.
  if (text::is_blank(typing::read_title(desktop, window))) return true;
  slot = window;
  return false;
}

WindowHandle choose_claude_window(Desktop& desktop, const std::atomic<WindowHandle>& typing_target) {
  // Another thread may replace the target at any time: load it once and test what was loaded.
  const WindowHandle target = typing_target.load();
  if (usable_typing_target(desktop, target)) return target;
  WindowHandle slot = 0;
  for (WindowHandle window : desktop.top_level_windows()) {
    if (!enum_claude_window(desktop, window, slot)) break;
  }
  return slot;
}

bool is_live_stop_button(const ElementRef& element) {
  auto name = element->name();
  if (!name || !name->starts_with("Stop")) return false;
  return is_live_element(element);
}

bool is_claude_message(const ElementRef& element) {
  auto class_name = element->class_name();
  if (!class_name) return false;
  bool rounded = false;
  bool surface = false;
  for (std::string_view token : class_tokens(*class_name)) {
    if (token == "font-claude-message" || token == "font-claude-response") return true;
    rounded = rounded || token == "rounded-3xl";
    surface = surface || token == "bg-surface-3";
  }
  return rounded && surface;
}

std::vector<ReplySortKey> element_sort_keys(const std::vector<ElementRef>& replies) {
  std::vector<ReplySortKey> keys;
  keys.reserve(replies.size());
  for (const ElementRef& reply : replies) {
    auto rect = reply->bounding_rectangle();
    keys.push_back({rect ? rect->top : std::numeric_limits<std::int32_t>::min(), reply});
  }
  return keys;
}

void collect_reply_text(AutomationClient& client, const ElementRef& element, bool inherited_code, std::uint32_t depth,
                        std::vector<ReplyPiece>& pieces) {
  if (depth > kReplyTextDepth) return;

  bool user_message = false;
  bool rounded = false;
  bool alpha = false;
  bool code_token = false;
  if (auto class_name = element->class_name()) {
    for (std::string_view token : class_tokens(*class_name)) {
      user_message = user_message || token == "font-user-message";
      rounded = rounded || token == "rounded-3xl";
      alpha = alpha || token == "bg-alpha-2";
      code_token = code_token || token.starts_with("code-block") || token == "font-mono";
    }
  }
  // The user's own messages are not part of Claude's reply.
  if (user_message || (rounded && alpha)) return;
  const bool code = inherited_code || code_token;

  auto type = element->control_type();
  if (type && *type == platform::control_type::kText) {
    if (auto name = element->name()) {
      const std::string_view trimmed = text::trim_unicode_white_space(*name);
      if (!trimmed.empty()) {
        auto rect = element->bounding_rectangle();
        pieces.push_back({std::string(trimmed), rect ? rect->top : 0, rect ? rect->bottom : 0, code});
      }
    }
  }

  // The children of an element at the limit would all be left out: do not walk them.
  if (depth >= kReplyTextDepth) return;
  auto walker = client.raw_view_walker();
  if (!walker) return;
  auto child = (*walker)->first_child(element);
  while (child.ok()) {
    const ElementRef current = std::move(child).value();
    collect_reply_text(client, current, code, depth + 1, pieces);
    child = (*walker)->next_sibling(current);
  }
}

std::string render_reply_text(const std::vector<ReplyPiece>& pieces) {
  std::string out;
  bool in_code = false;
  const ReplyPiece* previous = nullptr;
  for (const ReplyPiece& piece : pieces) {
    if (piece.code != in_code) {
      out += piece.code ? kEnterCode : kLeaveCode;
      in_code = piece.code;
    } else if (previous != nullptr) {
      // Computed wide: far-apart rectangles must not wrap around into a small gap.
      const std::int64_t gap = std::int64_t{piece.top} - std::int64_t{previous->bottom};
      out += gap < kLineGap ? " " : in_code ? "\n" : "\n\n";
    }
    out += piece.text;
    previous = &piece;
  }
  if (in_code) out += kCloseCode;
  return std::string(text::trim_unicode_white_space(out));
}

std::vector<std::string> render_recent_replies(AutomationClient& client, const std::vector<ReplySortKey>& replies,
                                               std::size_t count) {
  const std::size_t first = replies.size() > count ? replies.size() - count : 0;
  std::vector<std::string> texts;
  texts.reserve(replies.size() - first);
  for (std::size_t i = first; i < replies.size(); ++i) {
    std::vector<ReplyPiece> pieces;
    collect_reply_text(client, replies[i].element, false, 0, pieces);
    texts.push_back(render_reply_text(pieces));
  }
  return texts;
}

Result<ClaudeReplyState> read_claude_reply_state(platform::Automation& automation, Desktop& desktop,
                                                 const std::atomic<WindowHandle>& typing_target) {
  // Whether the app is open is told before the client start, so it wins over a client that would
  // not start.
  const WindowHandle window_handle = choose_claude_window(desktop, typing_target);
  if (window_handle == 0) return fail(std::string(kClaudeNotOpen));

  auto started = start_ui_automation(automation);
  if (!started) return fail(started.error());
  const std::unique_ptr<AutomationClient> client = std::move(started).value();

  auto window = client->element_from_handle(window_handle);
  if (!window) return fail(std::string(kClaudeWindowUnreadable));

  ClaudeReplyState state;
  // Any failure of the searches, finding nothing included, means not busy and no replies.
  state.busy = search_first(*client, {.root = *window,
                                      .control_type = platform::control_type::kButton,
                                      .filters = {is_live_stop_button},
                                      .depth = kReplySearchDepth})
                   .ok();
  auto found = search_all(*client, {.root = *window, .filters = {is_claude_message}, .depth = kReplySearchDepth});
  const std::vector<ElementRef> replies = found ? std::move(found).value() : std::vector<ElementRef>{};
  state.reply_count = replies.size();

  std::vector<ReplySortKey> ordered = element_sort_keys(replies);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ReplySortKey& a, const ReplySortKey& b) { return a.top < b.top; });
  state.recent = render_recent_replies(*client, ordered, kRecentReplies);
  if (!state.recent.empty()) state.latest = state.recent.back();
  return state;
}

}  // namespace parlowick::companion
