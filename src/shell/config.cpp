#include "shell/config.hpp"

#include <algorithm>

#include "shell/operations.hpp"

namespace parlowick::shell {

namespace {

// One capability per window label; labels are plain names, no patterns.
const std::vector<std::string_view> kMainGrants{
    "core:default",
    "core:window:allow-close",
    "core:window:allow-set-size",
    "core:app:allow-version",
    "core:event:allow-emit",
    "core:event:allow-listen",
    "clipboard-manager:allow-read-text",
    "clipboard-manager:allow-write-text",
    "global-shortcut:allow-is-registered",
    "global-shortcut:allow-register",
    "global-shortcut:allow-unregister",
    "global-shortcut:allow-unregister-all",
    "core:window:allow-set-always-on-top",
    "core:window:allow-set-decorations",
    "core:window:allow-set-focus",
    "core:window:allow-set-focusable",
    "core:window:allow-set-resizable",
    "core:window:allow-set-shadow",
    "core:window:allow-set-visible-on-all-workspaces",
    "core:window:allow-show",
    "core:window:allow-start-dragging",
    "core:window:allow-unmaximize",
};
const std::vector<std::string_view> kUpdateGrants{
    "core:default",
    "core:window:allow-close",
    "core:window:allow-set-size",
};
const std::vector<std::string_view> kNoGrants{};

}  // namespace

std::vector<WindowOptions> startup_windows() {
  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = std::string(kIdentity.product_name);
  main.width = 652;
  main.height = 92;
  main.decorations = false;
  main.transparent = true;
  main.always_on_top = true;
  main.skip_taskbar = false;
  main.resizable = true;
  main.focused = true;
  main.drag_drop = false;  // drops reach the page's own handling
  return {main};
}

std::string page_url(std::string_view page, bool dev_server, std::string_view page_origin) {
  std::string base = dev_server ? std::string(kDevServerUrl) : std::string(page_origin) + "/";
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return base + std::string(page);
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto host_start = scheme_end + 3;
  auto host_end = url.find_first_of("/?#", host_start);
  if (host_end == std::string_view::npos) host_end = url.size();
  if (host_end == host_start) return {};
  std::string origin(url.substr(0, host_end));
  // Scheme and host compare case-insensitively; keep one spelling.
  for (auto& c : origin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return origin;
}

bool is_own_origin(std::string_view origin, bool dev_server, std::string_view page_origin) {
  if (origin == page_origin) return true;
  return dev_server && origin == kDevServerOrigin;
}

bool is_shell_operation(std::string_view name) { return find_operation(name) != nullptr; }

const std::vector<std::string_view>& grants_of(std::string_view label) {
  if (label == "main") return kMainGrants;
  if (label == "update") return kUpdateGrants;
  return kNoGrants;
}

std::string_view permission_for(std::string_view operation) {
  const auto* op = find_operation(operation);
  return op ? op->permission : std::string_view{};
}

std::optional<std::string> refuse_call(std::string_view name, std::string_view window_label, bool own_origin) {
  const bool shell_op = name.starts_with("plugin:");
  if (!own_origin) {
    return std::string(name) + " not allowed: only the program's own page may call the shell";
  }
  if (!shell_op) return std::nullopt;
  const auto* op = find_operation(name);
  if (op == nullptr) return not_found_text(name);
  const auto& grants = grants_of(window_label);
  const bool allowed = std::any_of(grants.begin(), grants.end(), [op](std::string_view grant) {
    return grant == op->permission || (grant == "core:default" && op->in_core_default);
  });
  if (allowed) return std::nullopt;
  return std::string(name) + " not allowed on window \"" + std::string(window_label) + "\" (it needs " +
         std::string(op->permission) + ")";
}

}  // namespace parlowick::shell
