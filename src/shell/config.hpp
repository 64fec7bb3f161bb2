#pragma once
// The compiled-in application configuration: identity, the window created at start, the page's
// security policy and the per-window grants for the shell's own operations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace parlowick::shell {

struct Identity {
  std::string_view product_name = "Parlowick";
  std::string_view version = PARLOWICK_VERSION;
  std::string_view identifier = "com.brindlefox.parlowick";
  std::string_view authors = "Brindle Fox";
  std::string_view description = "Standalone voice companion for Brindlefox Games";
  std::string_view package_name = "parlowick";
};

inline constexpr Identity kIdentity{};

// The scheme and host under which the shell serves the embedded page, and its origin.
inline constexpr std::string_view kPageScheme = "parlowick";
inline constexpr std::string_view kPageOrigin = "parlowick://localhost";
// WebView2 serves the page under a reserved https host instead: its custom schemes do not load
// module scripts and fetches as an http origin does.
inline constexpr std::string_view kWebViewPageOrigin = "https://parlowick.localhost";
// The page's development server; only development builds use it.
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:4173/";
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:4173";

// The content security policy sent with every HTML answer; script hashes join "script-src".
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; media-src 'self' blob:; "
    "connect-src 'self' ipc:";

// The windows the shell creates when its loop is ready: only "main".
std::vector<WindowOptions> startup_windows();

// The address a window's page is loaded from: the embedded page, or the development server when
// `dev_server` is set (development builds only decide to set it).
// `page_origin` is where this backend serves the embedded page.
std::string page_url(std::string_view page, bool dev_server, std::string_view page_origin = kPageOrigin);

// Whether `origin` ("scheme://host[:port]") is the program's own page.
bool is_own_origin(std::string_view origin, bool dev_server, std::string_view page_origin = kPageOrigin);

// The origin ("scheme://host[:port]") of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url);

// Whether a shell operation of this name exists ("plugin:window|set_size").
bool is_shell_operation(std::string_view name);

// The grant names each window label holds ("core:default", "core:window:allow-close", ...).
const std::vector<std::string_view>& grants_of(std::string_view label);

// The permission that allows a shell operation; empty when the operation does not exist.
std::string_view permission_for(std::string_view operation);

// The access check of a call arriving over the command channel. Empty when the call may go on;
// otherwise the refusal text. Names without "plugin:" are the program's commands: only the
// origin is checked for them. A shell operation that does not exist is refused as not found.
std::optional<std::string> refuse_call(std::string_view name, std::string_view window_label, bool own_origin);

}  // namespace parlowick::shell
