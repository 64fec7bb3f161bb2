#include "companion/responses.hpp"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "companion/target.hpp"
#include "util/text.hpp"

namespace parlowick::companion {

namespace {

// The copy button writes the clipboard asynchronously; this is how long it is given.
constexpr std::chrono::milliseconds kCopyPause{150};

bool passes(const ChatAppCall& call, const ButtonRule& rule, const ElementRef& button) {
  return button_matches(call, rule.words, rule.mode, rule.exclude, button);
}

}  // namespace

ButtonRule stop_rule(TargetKind kind) {
  const bool exact = kind == TargetKind::Codex || kind == TargetKind::ChatGpt;
  return {{"stop"}, exact ? MatchMode::Exact : MatchMode::Prefix, {}};
}

ButtonRule copy_rule(TargetKind kind) {
  switch (kind) {
    case TargetKind::Codex:
    case TargetKind::ChatGpt:
      return {{"copy"}, MatchMode::Exact, {"code"}};
    case TargetKind::Antigravity:
      return {{"copy response"}, MatchMode::Exact, {"code"}};
    case TargetKind::Claude:
    case TargetKind::Focused:
      break;
  }
  return {{"copy"}, MatchMode::Contains, {"code"}};
}

Result<ConversationResponseState> response_state(platform::Automation& automation, platform::Desktop& desktop,
                                                 DebugLog& log, std::optional<std::string_view> target) {
  log.append("response_state target=" + debug_optional(target));
  auto client = start_ui_automation(automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, desktop, log};
  auto found = resolve_target(call, target);
  if (!found) return fail(found.error());
  const TargetKind kind = found->kind;
  const std::vector<ElementRef> buttons = find_buttons(call, std::move(found).value().window);

  // Every button goes through both passes, so each matching one leaves its log line.
  ConversationResponseState state;
  const ButtonRule stop = stop_rule(kind);
  for (const ElementRef& button : buttons) {
    if (passes(call, stop, button)) state.busy = true;
  }
  const ButtonRule copy = copy_rule(kind);
  for (const ElementRef& button : buttons) {
    if (passes(call, copy, button)) ++state.completed_response_count;
  }
  state.has_completed_response = state.completed_response_count != 0;
  return state;
}

Result<std::string> copy_response(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                  platform::Clock& clock, std::optional<std::string_view> target) {
  log.append("copy_response target=" + debug_optional(target));
  auto client = start_ui_automation(automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, desktop, log};
  auto found = resolve_target(call, target);
  if (!found) return fail(found.error());
  const TargetKind kind = found->kind;
  const std::string app(display_name(kind));

  // An unreadable window rectangle leaves every copy button in the running.
  const auto window_rect = found->window->bounding_rectangle();
  const ButtonRule rule = copy_rule(kind);
  std::vector<ElementRef> buttons =
      matching_buttons(call, std::move(found).value().window, rule.words, rule.mode, rule.exclude);
  if (window_rect) {
    // Replies sit in the left half; copy buttons of the right half belong to other panes.
    const std::int32_t middle = window_middle(*window_rect);
    std::erase_if(buttons, [middle](const ElementRef& button) {
      const auto r = button->bounding_rectangle();
      return r && !lies_in_left_half(*r, middle);
    });
  }
  if (buttons.empty()) return fail("No completed " + app + " response is available yet.");

  // The clipboard's count of changes tells a copy from text that was there before the click.
  const std::uint32_t before = call.client.clipboard_sequence_number();
  auto invoke = buttons.back()->invoke_pattern();
  if (!invoke || !invoke.value()->invoke()) return fail("The latest " + app + " response could not be copied.");
  clock.sleep_for(kCopyPause);
  if (before != 0 && call.client.clipboard_sequence_number() == before)
    return fail("The copied response could not be read.");

  if (!open_clipboard(call.client, clock)) return fail("Windows could not open the clipboard.");
  auto text = read_clipboard_text(call.client);
  close_clipboard(call.client);
  if (!text) return fail("The copied response could not be read.");
  if (text::is_blank(*text)) return fail("The copied " + app + " response was empty.");
  return std::move(text).value();
}

}  // namespace parlowick::companion
