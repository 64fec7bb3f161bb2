#include "companion/drafts.hpp"

#include <memory>
#include <utility>

#include "companion/composer.hpp"
#include "companion/target.hpp"
#include "util/text.hpp"

namespace parlowick::companion {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kReadBackPeriod{40};
constexpr milliseconds kFocusSettle{200};

std::string with_app(std::string_view before, TargetKind kind, std::string_view after) {
  std::string out(before);
  out += display_name(kind);
  out += after;
  return out;
}

// Claude and the focused window take a draft only into a focused box.
bool focuses_first(TargetKind kind) { return kind == TargetKind::Claude || kind == TargetKind::Focused; }

// The Antigravity IDE is slow to show a set value.
seconds read_back_limit(TargetKind kind) { return kind == TargetKind::Antigravity ? seconds(5) : seconds(1); }

}  // namespace

std::string normalize_draft_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return std::string(text::trim_unicode_white_space(out));
}

Status insert_draft_verified(const ChatAppCall& call, platform::Clock& clock, const ElementRef& box, TargetKind kind,
                             std::string_view text, seconds limit) {
  auto pattern = box->value_pattern();
  if (!pattern) return fail(with_app("The draft could not be typed into ", kind, ": no ValuePattern."));
  if (!(*pattern)->set_value(text)) return fail(with_app("", kind, " would not accept the draft text."));
  const platform::TimePoint deadline = clock.now() + limit;
  const std::string wanted = normalize_draft_text(text);
  for (;;) {
    const std::string value = (*pattern)->current_value().value_or("");
    if (normalize_draft_text(value) == wanted) {
      call.log.append("insert_draft confirmed in place");
      return Unit{};
    }
    if (clock.now() >= deadline) {
      // What the box held is the user's text: only its length goes to the log.
      call.log.append("insert_draft timeout; value='" + logged_length(value) + "'");
      if (!text::is_blank(value)) return fail(with_app("", kind, " accepted only part of the draft. Nothing was sent."));
      return fail(with_app("The draft was handed to ", kind, " but never appeared in its message box."));
    }
    clock.sleep_for(kReadBackPeriod);
  }
}

Status place_draft(const ChatAppCall& call, platform::Clock& clock, ConversationTarget target, std::string_view text) {
  const TargetKind kind = target.kind;
  auto box = find_composer(call, std::move(target));
  if (!box) return fail(box.error());
  if (focuses_first(kind)) {
    if (!box.value()->set_focus()) return fail(with_app("The draft could not be focused in ", kind, "."));
    clock.sleep_for(kFocusSettle);
  }
  return insert_draft_verified(call, clock, box.value(), kind, text, read_back_limit(kind));
}

KeysOutcome press_keys_in_front(const ChatAppCall& call, const ElementRef& window, const ElementRef& box,
                                std::string_view keys) {
  auto batches = key_batches(call.client, keys);
  if (!batches) return KeysOutcome::Failed;
  if (!box->set_focus()) return KeysOutcome::Failed;
  const auto handle = window->native_window_handle();
  const platform::WindowHandle front = call.desktop.foreground_window();
  if (!handle || !is_same_window(*handle, front)) return KeysOutcome::NotInFront;
  // Windows drops keys sent to a program run as administrator, and says nothing.
  if (call.desktop.is_window_elevated_above_us(front)) return KeysOutcome::Failed;
  for (const auto& batch : *batches) {
    if (!call.client.send_keys(batch)) return KeysOutcome::Failed;
  }
  return KeysOutcome::Sent;
}

Status insert_draft(const ChatAppSeams& seams, std::string_view draft, std::optional<std::string_view> target) {
  seams.log.append("insert_draft start len=" + std::to_string(draft.size()));
  const std::string_view trimmed = text::trim_unicode_white_space(draft);
  if (trimmed.empty()) return fail(std::string(kSaySomethingFirst));
  auto client = start_ui_automation(seams.automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, seams.desktop, seams.log};
  auto resolved = resolve_target(call, target);
  if (!resolved) return fail(resolved.error());
  return place_draft(call, seams.clock, std::move(resolved).value(), trimmed);
}

Status clear_draft(const ChatAppSeams& seams, std::optional<std::string_view> target) {
  auto client = start_ui_automation(seams.automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, seams.desktop, seams.log};
  auto resolved = resolve_target(call, target);
  if (!resolved) return fail(resolved.error());
  const ConversationTarget found = std::move(resolved).value();
  auto box = find_composer(call, found);
  if (!box) return fail(box.error());
  const std::string not_cleared = with_app("The unsent ", found.kind, " message could not be cleared.");
  if (focuses_first(found.kind)) {
    switch (press_keys_in_front(call, found.window, box.value(), "{ctrl}a{backspace}")) {
      case KeysOutcome::Sent:
        return Unit{};
      case KeysOutcome::NotInFront:
        return fail(with_app("The unsent ", found.kind, " message could not be cleared: ") +
                    std::string(display_name(found.kind)) + " is no longer in front.");
      case KeysOutcome::Failed:
        return fail(not_cleared);
    }
  }
  auto pattern = box.value()->value_pattern();
  if (!pattern || !(*pattern)->set_value("")) return fail(not_cleared);
  return Unit{};
}

}  // namespace parlowick::companion
