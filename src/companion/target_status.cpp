#include "companion/target_status.hpp"

#include <array>
#include <string>
#include <utility>

#include "companion/composer.hpp"
#include "companion/target.hpp"

namespace parlowick::companion {

namespace {

constexpr std::array<std::string_view, 5> kTargetLabels = {
    "Claude \u2014 desktop app",  "Codex \u2014 current Windows task",
    "ChatGPT \u2014 desktop app", "Antigravity IDE \u2014 current Windows task",
    "Focused text box",
};

ConversationTargetStatus not_ready(const TargetFailure& failure) {
  return {failure.app_open, false, "", std::string(kAnyTargetLabel), failure.text};
}

}  // namespace

std::string_view target_label(TargetKind kind) { return kTargetLabels.at(static_cast<std::size_t>(kind)); }

Result<bool> target_is_foreground(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                  std::optional<std::string_view> target) {
  auto client = start_ui_automation(automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, desktop, log};
  const auto found = resolve_target(call, target);
  if (!found) return fail(found.error());
  const auto handle = found->window->native_window_handle();
  if (!handle) return fail(std::string(display_name(found->kind)) + "'s Windows handle is unavailable.");
  // A window without a handle of its own is never the one in front, not even when no window is.
  return is_same_window(*handle, desktop.foreground_window());
}

ConversationTargetStatus target_status(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                       std::optional<std::string_view> target) {
  auto client = start_ui_automation(automation);
  if (!client) return not_ready(not_open(client.error()));
  const ChatAppCall call{**client, desktop, log};
  auto found = resolve_target(call, target);
  if (!found) return not_ready(found.failure());
  const TargetKind kind = found->kind;
  // The message box only proves that the app is ready; it is let go at once.
  if (auto box = find_composer(call, std::move(found).value()); !box) return not_ready(box.failure());
  const std::string name(display_name(kind));
  return {true, true, name, std::string(target_label(kind)), name + " is open and its message box is ready."};
}

}  // namespace parlowick::companion
