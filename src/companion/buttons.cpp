/*
 * Picks the buttons below a window whose names pass a word test. matching_buttons drives the path:
 * find_buttons searches the element tree, button_matches tests each result, and those that pass
 * are moved into the returned list. Names are lower-cased before the comparison but the words are
 * not, so a word holding a capital A-Z can match nothing. Both the test and the final summary
 * write to the call's log.
 */
#include "companion/buttons.hpp"

#include <utility>

#include "util/text.hpp"

namespace parlowick::companion {

namespace {

constexpr std::uint32_t kButtonDepth = 40;

bool word_passes(std::string_view name, std::string_view word, MatchMode mode) {
  switch (mode) {
    case MatchMode::Exact:
      return name == word;
    case MatchMode::Prefix:
      return name.starts_with(word);
    case MatchMode::Contains:
      return name.find(word) != std::string_view::npos;
  }
  // Reached only by a value outside the three modes, which then matches nothing.
  return false;
}

}  // namespace

std::string_view match_mode_name(MatchMode mode) {
  switch (mode) {
    case MatchMode::Exact:
      return "Exact";
    case MatchMode::Prefix:
      return "Prefix";
    case MatchMode::Contains:
      return "Contains";
  }
  return "Exact";
}

std::string debug_word_list(const Words& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(words[i]);
  }
  out += "]";
  return out;
}

std::vector<ElementRef> find_buttons(const ChatAppCall& call, ElementRef window) {
  auto found = search_all(
      call.client, {.root = std::move(window), .control_type = platform::control_type::kButton, .depth = kButtonDepth});
  if (!found) return {};
  return std::move(found).value();
}

bool button_matches(const ChatAppCall& call, const Words& words, MatchMode mode, const Words& exclude,
                    const ElementRef& button) {
  const std::string name = button->name().value_or("");
  const std::string lower = text::ascii_lower(name);
  // Exclusion comes first and is a substring test whatever the mode: with "stop" excluded, "Stop
  // sharing" is turned down even under Exact.
  for (std::string_view word : exclude) {
    if (lower.find(word) != std::string::npos) return false;
  }
  bool passes = false;
  // One passing word is enough, so the loop ends there and the button is logged once however many
  // words fit.
  for (std::string_view word : words) {
    if (word_passes(lower, word, mode)) {
      passes = true;
      break;
    }
  }
  if (passes) call.log.append("button matched name='" + name + "'");
  return passes;
}

std::vector<ElementRef> matching_buttons(const ChatAppCall& call, ElementRef window, const Words& words, MatchMode mode,
                                         const Words& exclude) {
  std::vector<ElementRef> kept;
  for (ElementRef& button : find_buttons(call, std::move(window))) {
    if (button_matches(call, words, mode, exclude, button)) kept.push_back(std::move(button));
  }
  if (!kept.empty()) {
    call.log.append("matching_buttons names=" + debug_word_list(words) +
                    " match=" + std::string(match_mode_name(mode)) + " exclude=" + debug_word_list(exclude) +
                    " matched=" + std::to_string(kept.size()));
  }
  return kept;
}

}  // namespace parlowick::companion
