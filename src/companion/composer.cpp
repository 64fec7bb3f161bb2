#include "companion/composer.hpp"

#include <string>
#include <utility>

namespace parlowick::companion {

namespace {

namespace ct = platform::control_type;

constexpr std::uint32_t kComposerDepth = 40;

TargetFailure not_ready(TargetKind kind) {
  return open_not_ready(std::string(display_name(kind)) + " is open, but its message box is not ready yet.");
}

AutomationResult<ElementRef> search_under(const ChatAppCall& call, const ElementRef& window, ControlTypeId type,
                                          std::optional<std::string> name = std::nullopt,
                                          std::vector<ElementFilter> filters = {}) {
  return search_first(call.client, {.root = window,
                                    .control_type = type,
                                    .name = std::move(name),
                                    .filters = std::move(filters),
                                    .depth = kComposerDepth});
}

AutomationResult<ElementRef> find_chatgpt_composer(const ChatAppCall& call, const ConversationTarget& target) {
  const auto mode = detect_chatgpt_mode(call, target.window);
  if (!mode || kind_of_mode(*mode) != target.kind) return platform::not_found_error();
  const std::string name(chatgpt_composer_name(*mode));
  const ElementFilter filter = [name](const ElementRef& e) { return is_chatgpt_composer(name, e); };
  auto box = search_under(call, target.window, ct::kEdit, std::nullopt, {filter});
  if (box) return box;
  return search_under(call, target.window, ct::kGroup, std::nullopt, {filter});
}

AutomationResult<ElementRef> find_antigravity_composer(const ChatAppCall& call, const ElementRef& window) {
  call.log.append("antigravity matcher: searching Edit control");
  auto box = search_under(call, window, ct::kEdit, std::nullopt,
                          {[](const ElementRef& e) { return is_antigravity_composer(e); }});
  if (!box) call.log.append("antigravity matcher failed: " + debug_form(box.error()));
  call.log.append(std::string("antigravity matcher result: ") + (box ? "true" : "false"));
  return box;
}

}  // namespace

std::string_view chatgpt_composer_name(ChatGptMode mode) {
  switch (mode) {
    case ChatGptMode::Codex:
      return "Do anything";
    case ChatGptMode::ChatGpt:
      return "Message ChatGPT";
    case ChatGptMode::ChatGptWork:
      return "Work with ChatGPT";
  }
  return "Message ChatGPT";
}

bool is_chatgpt_composer(std::string_view expected_name, const ElementRef& element) {
  const auto name = element->name();
  if (!name || *name != expected_name) return false;
  const auto class_name = element->class_name();
  if (!class_name || !has_class_token(*class_name, "ProseMirror")) return false;
  const auto enabled = element->is_enabled();
  if (!enabled || !*enabled) return false;
  const auto offscreen = element->is_offscreen();
  return offscreen && !*offscreen;
}

bool is_antigravity_composer(const ElementRef& element) {
  if (const auto class_name = element->class_name(); class_name && *class_name == "prompt-input") return true;
  const auto name = element->name();
  return name && name->find("Type a message...") != std::string::npos;
}

TargetResult<ElementRef> find_composer(const ChatAppCall& call, ConversationTarget target) {
  call.log.append("composer target=\"" + std::string(display_name(target.kind)) + "\"");
  AutomationResult<ElementRef> box = platform::not_found_error();
  switch (target.kind) {
    case TargetKind::Claude:
      box = search_under(call, target.window, ct::kGroup, "Prompt");
      break;
    case TargetKind::Focused:
      box = search_under(call, target.window, ct::kEdit);
      break;
    case TargetKind::Antigravity:
      box = find_antigravity_composer(call, target.window);
      break;
    case TargetKind::Codex:
    case TargetKind::ChatGpt:
      box = find_chatgpt_composer(call, target);
      break;
  }
  if (!box) return not_ready(target.kind);
  return std::move(box).value();
}

}  // namespace parlowick::companion
