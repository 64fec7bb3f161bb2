#include "companion/streaming_reply.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "companion/target.hpp"
#include "util/text.hpp"

namespace parlowick::companion {

namespace {

constexpr std::uint32_t kTextDepth = 40;

}  // namespace

std::optional<StreamingTextItem> streaming_text_item(const ElementRef& element, std::int32_t middle) {
  const auto name = element->name();
  if (!name) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  const auto r = element->bounding_rectangle();
  if (!r || !lies_in_left_half(*r, middle)) return std::nullopt;
  return StreamingTextItem{r->top, r->left, std::string(trimmed)};
}

Result<std::string> read_streaming_reply(platform::Automation& automation, platform::Desktop& desktop, DebugLog& log,
                                         std::optional<std::string_view> target) {
  auto client = start_ui_automation(automation);
  if (!client) return fail(client.error());
  const ChatAppCall call{**client, desktop, log};
  auto found = resolve_target(call, target);
  if (!found) return fail(found.error());
  // The ChatGPT app's replies are not read this way.
  if (found->kind == TargetKind::Codex || found->kind == TargetKind::ChatGpt) return std::string();

  const auto window_rect = found->window->bounding_rectangle();
  if (!window_rect) return fail("The window's position could not be read.");
  const std::int32_t middle = window_middle(*window_rect);

  // No Text element (or a failed search) is simply nothing written yet.
  auto texts = search_all(
      call.client,
      {.root = std::move(found).value().window, .control_type = platform::control_type::kText, .depth = kTextDepth});
  std::vector<StreamingTextItem> items;
  if (texts) {
    for (const ElementRef& element : *texts) {
      if (auto item = streaming_text_item(element, middle)) items.push_back(std::move(*item));
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const StreamingTextItem& a, const StreamingTextItem& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });

  std::string joined;
  for (const StreamingTextItem& item : items) {
    if (!joined.empty()) joined.push_back(' ');
    joined += item.text;
  }
  return joined;
}

}  // namespace parlowick::companion
