#pragma once
// The buttons of an app window and the name test by which the chat-app commands pick Send, Stop and
// Copy buttons: the callers give lower-case words, a match mode and words that exclude a button.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion/chat_app_call.hpp"
#include "companion/ui_automation.hpp"

namespace parlowick::companion {

// How a button's ASCII-lower-cased name is compared with a word.
enum class MatchMode : std::uint8_t {
  Exact = 0,     // equals it
  Prefix = 1,    // begins with it
  Contains = 2,  // holds it anywhere
};

// "Exact", "Prefix" or "Contains".
std::string_view match_mode_name(MatchMode mode);

using Words = std::vector<std::string_view>;

// The words in list form: ["send", "submit"]; an empty list is [].
std::string debug_word_list(const Words& words);

// Every Button to depth 40 under the window, in walk order; empty when the search fails or finds
// none. The window reference is the callee's and is dropped before it returns.
std::vector<ElementRef> find_buttons(const ChatAppCall& call, ElementRef window);

// Whether the button's name (unreadable: empty), with only A-Z lower-cased, passes: no excluded word
// occurs in it, and one of the words passes by the mode. Writes "button matched name='{name}'" on
// a yes, with the name as read.
bool button_matches(const ChatAppCall& call, const Words& words, MatchMode mode, const Words& exclude,
                    const ElementRef& button);

// The buttons under the window that pass button_matches, in walk order, possibly none. Every button
// is tested (one "button matched" line each), then, when any matched, one summary line
// "matching_buttons names=[...] match={mode} exclude=[...] matched={count}".
std::vector<ElementRef> matching_buttons(const ChatAppCall& call, ElementRef window, const Words& words, MatchMode mode,
                                         const Words& exclude);

}  // namespace parlowick::companion
