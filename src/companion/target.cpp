#include "companion/target.hpp"

#include <utility>
#include <vector>

#include "companion/chatgpt_window.hpp"
#include "typing/typing_target.hpp"

namespace parlowick::companion {

namespace {

namespace ct = platform::control_type;

constexpr std::uint32_t kAppWindowDepth = 3;
constexpr std::uint32_t kPromptDepth = 40;
constexpr std::uint32_t kFocusedWindowDepth = 7;

constexpr std::string_view kNotClaudeApp =
    "A window called Claude is open, but it is not the Claude chat app \u2014 open the Claude desktop app and try "
    "again.";

// A process path lower-cased for the word tests below. Besides A-Z, only two characters lower-case
// to ASCII letters (U+0130 to "i" and a combining dot, U+212A to "k"); every other character
// lower-cases to a non-ASCII one and cannot take part in a match of an ASCII word.
std::string lower_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (path.substr(i, 2) == "\xC4\xB0") {  // U+0130
      out.append("i\xCC\x87");
      ++i;
    } else if (path.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool contains(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

// Which app a foreground process path names, by the first word it contains.
enum class PathApp { Claude, Antigravity, ChatGpt, None };

PathApp app_of_path(const std::optional<std::string>& path) {
  const std::string lower = lower_path(path.value_or(""));
  if (contains(lower, "claude")) return PathApp::Claude;
  if (contains(lower, "antigravity")) return PathApp::Antigravity;
  if (contains(lower, "chatgpt") || contains(lower, "openai")) return PathApp::ChatGpt;
  return PathApp::None;
}

TargetResult<ConversationTarget> as_kind(TargetResult<ElementRef> found, TargetKind kind) {
  if (!found) return found.failure();
  return ConversationTarget{kind, std::move(found).value()};
}

// The finder of the app a path names; none for PathApp::None.
std::optional<TargetResult<ConversationTarget>> find_app_of_path(const ChatAppCall& call, PathApp app) {
  switch (app) {
    case PathApp::Claude:
      return as_kind(find_claude_target(call), TargetKind::Claude);
    case PathApp::Antigravity:
      return as_kind(find_antigravity_target(call), TargetKind::Antigravity);
    case PathApp::ChatGpt:
      return find_chatgpt_target(call, std::nullopt);
    case PathApp::None:
      break;
  }
  return std::nullopt;
}

TargetResult<ConversationTarget> first_open_app(const ChatAppCall& call) {
  if (auto claude = find_claude_target(call)) return ConversationTarget{TargetKind::Claude, std::move(claude).value()};
  if (auto antigravity = find_antigravity_target(call))
    return ConversationTarget{TargetKind::Antigravity, std::move(antigravity).value()};
  if (auto chatgpt = find_chatgpt_target(call, std::nullopt)) return chatgpt;
  return not_open("Neither Claude, ChatGPT, Codex, nor Antigravity IDE is open.");
}

}  // namespace

std::string debug_optional(std::optional<std::string_view> text) {
  if (!text) return "None";
  return "Some(" + debug_quoted(*text) + ")";
}

bool is_claude_app_window(const ChatAppCall& call, const ElementRef& window) {
  const auto path = window_process_path(call, window);
  return path && typing::is_claude_image_path(*path);
}

bool is_antigravity_window(const ChatAppCall& call, const ElementRef& element) {
  if (const auto name = element->name(); name && contains(*name, "Antigravity IDE")) return true;
  const auto path = window_process_path(call, element);
  return path && contains(lower_path(*path), "antigravity");
}

TargetResult<ElementRef> find_claude_target(const ChatAppCall& call) {
  auto windows = search_all(call.client, {.control_type = ct::kWindow, .name = "Claude", .depth = kAppWindowDepth});
  if (!windows) return not_open("The Claude desktop window is not open.");
  bool app_seen = false;
  for (ElementRef& window : *windows) {
    if (!is_claude_app_window(call, window)) continue;
    app_seen = true;
    // The Prompt group only proves the chat's message box is there; it is dropped at once.
    if (search_first(call.client,
                     {.root = window, .control_type = ct::kGroup, .name = "Prompt", .depth = kPromptDepth}))
      return std::move(window);
  }
  if (app_seen) return open_not_ready("The Claude chat app is open, but its message box is not ready yet.");
  return not_open(std::string(kNotClaudeApp));
}

TargetResult<ElementRef> find_antigravity_target(const ChatAppCall& call) {
  auto found =
      search_all(call.client, {.control_type = ct::kWindow,
                               .filters = {[&call](const ElementRef& e) { return is_antigravity_window(call, e); }},
                               .depth = kAppWindowDepth});
  if (!found) return not_open("The Antigravity IDE window is not open.");
  return std::move(found->front());
}

TargetResult<ConversationTarget> resolve_focused_target(const ChatAppCall& call) {
  if (auto app = find_app_of_path(call, app_of_path(foreground_process_path(call)))) return std::move(*app);

  auto windows = search_all(call.client, {.control_type = ct::kWindow, .depth = kFocusedWindowDepth});
  if (!windows) return not_open("No windows are available for focused targeting.");
  // With no window in front nothing is the focused window, not even a Window without a handle.
  const platform::WindowHandle front = call.desktop.foreground_window();
  for (ElementRef& window : *windows) {
    const auto handle = window->native_window_handle();
    if (handle && is_same_window(*handle, front)) return ConversationTarget{TargetKind::Focused, std::move(window)};
  }
  return not_open("The focused window could not be found.");
}

TargetResult<ConversationTarget> resolve_target(const ChatAppCall& call, std::optional<std::string_view> target) {
  call.log.append("resolve_target requested=" + debug_optional(target));
  if (!target) return first_open_app(call);
  if (*target == "claude") return as_kind(find_claude_target(call), TargetKind::Claude);
  if (*target == "codex") return find_chatgpt_target(call, TargetKind::Codex);
  if (*target == "chatgpt") return find_chatgpt_target(call, TargetKind::ChatGpt);
  if (*target == "antigravity") return as_kind(find_antigravity_target(call), TargetKind::Antigravity);
  if (*target == "focused") return resolve_focused_target(call);
  if (*target == "current") {
    if (auto app = find_app_of_path(call, app_of_path(foreground_process_path(call)))) return std::move(*app);
    return not_open("The current window is not Claude, ChatGPT, Codex, or Antigravity IDE.");
  }
  return first_open_app(call);
}

}  // namespace parlowick::companion
