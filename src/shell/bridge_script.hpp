#pragma once
// The script that puts `window.__PARLOWICK__` into the page (docs/bridge.md).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::shell {

// The name of the script-message channel the bridge posts to.
inline constexpr std::string_view kBridgeChannel = "parlowick";

// How the page script reaches the shell: WebKit's script-message handler with replies, or
// WebView2's window.chrome.webview.postMessage, answered through reply_script.
enum class PageChannel { WebKit, WebView2 };

// The bridge for one window: its label, the secret its messages carry, the origins it may appear
// in, and the origin the backend serves the program's page from (kept bytes are fetched there).
std::string bridge_script(std::string_view label, std::string_view token, const std::vector<std::string>& origins,
                          std::string_view page_origin, PageChannel channel = PageChannel::WebKit);

// WebView2: the answer (an envelope of envelope_responder) to the page's message `id`.
std::string reply_script(std::string_view token, std::uint64_t id, std::string_view envelope);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view token, std::string_view event, std::string_view payload_json);

}  // namespace parlowick::shell
