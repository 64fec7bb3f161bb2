#include "companion/send_message.hpp"

#include <memory>
#include <string>
#include <utility>

#include "companion/buttons.hpp"
#include "companion/chatgpt_window.hpp"
#include "companion/composer.hpp"
#include "companion/target.hpp"
#include "util/text.hpp"

namespace parlowick::companion {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFocusSettle{120};
constexpr milliseconds kSendButtonPeriod{50};
constexpr std::chrono::seconds kSendButtonWait{2};

std::string app_sentence(TargetKind kind, std::string_view after) {
  return std::string(display_name(kind)) + std::string(after);
}

// Invoke on the button; false when it has no Invoke pattern or the call fails.
bool click(const ElementRef& button) {
  auto pattern = button->invoke_pattern();
  return pattern && (*pattern)->invoke();
}

// Enter in the box, only while the window is still in front.
Status press_enter(const ChatAppCall& call, const ConversationTarget& target, const ElementRef& box) {
  switch (press_keys_in_front(call, target.window, box, "{enter}")) {
    case KeysOutcome::Sent:
      return Unit{};
    case KeysOutcome::NotInFront:
      return fail("The draft is in " + std::string(display_name(target.kind)) + ", but " +
                  std::string(display_name(target.kind)) + " is no longer in front. Nothing was sent.");
    case KeysOutcome::Failed:
      break;
  }
  return fail("The draft is in " + std::string(display_name(target.kind)) + ", but Windows could not press Send.");
}

Status focus_and_settle(platform::Clock& clock, TargetKind kind, const ElementRef& box) {
  if (!box->set_focus()) {
    return fail("The draft is in " + std::string(display_name(kind)) + ", but Windows could not focus the input.");
  }
  clock.sleep_for(kFocusSettle);
  return Unit{};
}

// The first live button of the words, clicked; none found: nothing, and the caller falls back to Enter.
std::optional<Status> click_first_live_button(const ChatAppCall& call, const ElementRef& window, const Words& words,
                                              std::string_view log_prefix) {
  auto button = first_live_element(matching_buttons(call, window, words, MatchMode::Contains, {}));
  if (!button) return std::nullopt;
  const std::string name = (*button)->name().value_or("");
  call.log.append(std::string(log_prefix) + " send: clicking live Send button '" + name + "'");
  if (!click(*button)) return Status(fail("The Send button could not be clicked."));
  return Status(Unit{});
}

Status send_chatgpt(const ChatAppCall& call, platform::Clock& clock, const ConversationTarget& target,
                    std::string_view draft) {
  const TargetKind kind = target.kind;
  {
    auto again = find_chatgpt_target(call, kind);
    if (!again) return fail(again.error());
    const auto placed = target.window->native_window_handle();
    const auto found = again->window->native_window_handle();
    if (!placed || !found || *placed != *found) {
      return fail(app_sentence(kind, " changed windows before the message could be sent. Nothing was sent."));
    }
  }
  {
    auto box = find_composer(call, target);
    if (!box) return fail(box.error());
    auto pattern = box.value()->value_pattern();
    if (!pattern) return fail(app_sentence(kind, " could not verify the final draft. Nothing was sent."));
    const auto value = (*pattern)->current_value();
    if (!value) return fail(app_sentence(kind, " could not verify the final draft. Nothing was sent."));
    if (normalize_draft_text(*value) != normalize_draft_text(draft)) {
      return fail(app_sentence(kind, "'s draft changed before Send. Nothing was sent."));
    }
  }
  const platform::TimePoint deadline = clock.now() + kSendButtonWait;
  for (;;) {
    auto live = keep_live_elements(matching_buttons(call, target.window, {"send"}, MatchMode::Exact, {}));
    if (live.size() == 1) {
      if (!click(live.front())) return fail(app_sentence(kind, "'s Send button could not be clicked."));
      return Unit{};
    }
    if (live.size() > 1) {
      return fail(app_sentence(kind, " exposed more than one live Send button. Nothing was sent."));
    }
    if (clock.now() >= deadline) {
      return fail(app_sentence(kind, "'s Send button did not become ready. Nothing was sent."));
    }
    clock.sleep_for(kSendButtonPeriod);
  }
}

Status send_other(const ChatAppCall& call, platform::Clock& clock, const ConversationTarget& target) {
  auto box = find_composer(call, target);
  if (!box) return fail(box.error());
  switch (target.kind) {
    case TargetKind::Antigravity: {
      if (auto clicked = click_first_live_button(call, target.window, {"send"}, "antigravity")) return *clicked;
      call.log.append("antigravity send: Send button not found, falling back to Enter");
      if (auto settled = focus_and_settle(clock, target.kind, box.value()); !settled) return settled;
      return press_enter(call, target, box.value());
    }
    case TargetKind::Focused: {
      if (auto settled = focus_and_settle(clock, target.kind, box.value()); !settled) return settled;
      if (auto clicked = click_first_live_button(call, target.window, {"send", "submit"}, "focused")) return *clicked;
      return press_enter(call, target, box.value());
    }
    default: {
      // Claude: always Enter, even beside a live Send button.
      if (auto settled = focus_and_settle(clock, target.kind, box.value()); !settled) return settled;
      return press_enter(call, target, box.value());
    }
  }
}

}  // namespace

std::vector<ElementRef> keep_live_elements(std::vector<ElementRef> elements) {
  std::vector<ElementRef> live;
  for (ElementRef& e : elements) {
    if (is_live_element(e)) live.push_back(std::move(e));
  }
  return live;
}

std::optional<ElementRef> first_live_element(std::vector<ElementRef> elements) {
  for (ElementRef& e : elements) {
    if (is_live_element(e)) return std::move(e);
  }
  return std::nullopt;
}

Status send_message(const ChatAppSeams& seams, std::string_view draft, std::optional<std::string_view> target) {
  seams.log.append("send_message start");
  const std::string_view trimmed = text::trim_unicode_white_space(draft);
  if (trimmed.empty()) return fail(std::string(kSaySomethingFirst));
  auto client = start_ui_automation(seams.automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, seams.desktop, seams.log};
  auto resolved = resolve_target(call, target);
  if (!resolved) return fail(resolved.error());
  const ConversationTarget found = std::move(resolved).value();
  if (auto placed = place_draft(call, seams.clock, found, trimmed); !placed) return placed;
  if (found.kind == TargetKind::Codex || found.kind == TargetKind::ChatGpt) {
    return send_chatgpt(call, seams.clock, found, trimmed);
  }
  return send_other(call, seams.clock, found);
}

}  // namespace parlowick::companion
