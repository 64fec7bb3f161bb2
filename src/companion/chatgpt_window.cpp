/*
 * Finds one ChatGPT desktop window to drive and the kind it is showing. find_chatgpt_target
 * narrows a list step by step: windows named "ChatGPT", then those run by chatgpt.exe, then those
 * whose mode detect_chatgpt_mode can settle from the switch button, then those of the wanted kind,
 * if one is given. When several are left, the foreground window decides. Window references are
 * moved from list to list, so an earlier list's entry must not be used once its window has passed
 * on.
 */
#include "companion/chatgpt_window.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "util/text.hpp"

namespace parlowick::companion {

namespace {

namespace ct = platform::control_type;

// The order must follow ChatGptMode's values, because chatgpt_modes_from_names casts the index to
// the mode: index 2 becomes ChatGptWork.
constexpr std::array<std::string_view, 3> kSwitchNames = {
    "Switch mode, current mode: Codex",
    "Switch mode, current mode: ChatGPT",
    "Switch mode, current mode: ChatGPT Work",
};

constexpr std::uint32_t kButtonDepth = 40;
constexpr std::uint32_t kWindowDepth = 3;

}  // namespace

TargetKind kind_of_mode(ChatGptMode mode) {
  return mode == ChatGptMode::Codex ? TargetKind::Codex : TargetKind::ChatGpt;
}

std::vector<ChatGptMode> chatgpt_modes_from_names(const std::vector<std::string>& names) {
  std::vector<ChatGptMode> modes;
  for (const std::string& name : names) {
    for (std::size_t i = 0; i < kSwitchNames.size(); ++i) {
      if (name == kSwitchNames[i]) modes.push_back(static_cast<ChatGptMode>(i));
    }
  }
  return modes;
}

std::optional<ChatGptMode> detect_chatgpt_mode(const ChatAppCall& call, const ElementRef& window) {
  auto found = search_all(call.client, {.root = window,
                                        .control_type = ct::kButton,
                                        .filters = {[](const ElementRef& e) { return is_live_element(e); }},
                                        .depth = kButtonDepth});
  std::vector<std::string> names;
  // A failed search leaves names empty, which ends as no mode.
  if (found) {
    for (const ElementRef& button : *found) {
      if (auto name = button->name()) names.push_back(std::move(name).value());
    }
  }
  std::vector<ChatGptMode> modes = chatgpt_modes_from_names(names);
  // std::unique drops only adjacent repeats, so the sort must come first. Two Codex buttons reduce
  // to one entry and give Codex; ChatGPT beside ChatGPT Work leaves two and gives none, though
  // both map to the same kind.
  std::sort(modes.begin(), modes.end());
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
  if (modes.size() != 1) return std::nullopt;
  return modes.front();
}

bool is_chatgpt_app_window(const ChatAppCall& call, const ElementRef& window) {
  const auto path = window_process_path(call, window);
  if (!path) return false;
  std::string_view file = *path;
  if (const auto sep = file.find_last_of("\\/"); sep != std::string_view::npos) file.remove_prefix(sep + 1);
  return file.size() == 11 && text::ascii_iequals(file, "chatgpt.exe");
}

std::optional<ConversationTarget> chatgpt_window_kind(const ChatAppCall& call, ElementRef window) {
  // The mode must be read before the window is moved into the target below.
  const auto mode = detect_chatgpt_mode(call, window);
  if (!mode) return std::nullopt;
  return ConversationTarget{kind_of_mode(*mode), std::move(window)};
}

TargetResult<ConversationTarget> find_chatgpt_target(const ChatAppCall& call, std::optional<TargetKind> wanted) {
  auto windows = search_all(call.client, {.control_type = ct::kWindow, .name = "ChatGPT", .depth = kWindowDepth});
  if (!windows) return not_open("The ChatGPT desktop window is not open.");

  std::vector<ElementRef> app_windows;
  for (ElementRef& w : *windows) {
    // The window name alone does not prove the app, since another program's window can carry it.
    if (is_chatgpt_app_window(call, w)) app_windows.push_back(std::move(w));
  }
  windows = std::vector<ElementRef>{};
  if (app_windows.empty()) return not_open("The ChatGPT desktop app is not open.");

  // Every window's mode is read before the wanted kind is applied.
  std::vector<ConversationTarget> ready;
  for (ElementRef& w : app_windows) {
    if (auto target = chatgpt_window_kind(call, std::move(w))) ready.push_back(std::move(*target));
  }
  app_windows.clear();

  std::vector<ConversationTarget> candidates;
  if (wanted) {
    for (ConversationTarget& t : ready) {
      if (t.kind == *wanted) candidates.push_back(std::move(t));
    }
    if (candidates.empty()) {
      const std::string wanted_name(display_name(*wanted));
      // Nothing was moved out of ready when no kind matched, so its emptiness still tells whether
      // any window had a readable mode.
      if (ready.empty())
        return open_not_ready("ChatGPT is open, but the " + wanted_name + " mode and message box are not ready yet.");
      const std::string other(display_name(*wanted == TargetKind::Codex ? TargetKind::ChatGpt : TargetKind::Codex));
      return open_not_ready("ChatGPT is open, but it is showing " + other + " rather than " + wanted_name + ".");
    }
  } else {
    candidates = std::move(ready);
  }
  if (candidates.size() == 1) return std::move(candidates.front());

  const platform::WindowHandle front = call.desktop.foreground_window();
  std::vector<ConversationTarget> in_front;
  // Moving an entry out leaves its slot in candidates, so the emptiness check below still tells
  // several windows from none. A window whose handle cannot be read is never picked here.
  for (ConversationTarget& t : candidates) {
    const auto handle = t.window->native_window_handle();
    if (handle && is_same_window(*handle, front)) in_front.push_back(std::move(t));
  }
  if (in_front.size() == 1) return std::move(in_front.front());
  if (!candidates.empty())
    return not_open("More than one ChatGPT window is ready. Bring the one you want to the front and try again.");
  return open_not_ready("ChatGPT is open, but its current Codex or ChatGPT mode could not be confirmed.");
}

}  // namespace parlowick::companion
