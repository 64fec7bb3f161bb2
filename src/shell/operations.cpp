#include "shell/operations.hpp"

#include <cmath>
#include <optional>

#include "util/json_writer.hpp"

namespace parlowick::shell {

namespace {

void answer_null(const OperationCall& c) { c.reply->resolve_json("null"); }

// Whole scale factors as integers ("1"), as the page has always seen them.
std::string number_json(double value) {
  if (std::floor(value) == value && std::abs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  return nlohmann::json(value).dump();
}

bool flag(const ArgValues& a) { return std::get<bool>(a[0]); }
const std::string& text(const ArgValues& a) { return std::get<std::string>(a[0]); }

// The handlers: each answers the call, at once or later.

void unmaximize(const OperationCall& c, const ArgValues&) {
  c.window.unmaximize();
  answer_null(c);
}
void set_decorations(const OperationCall& c, const ArgValues& a) {
  c.window.set_decorations(flag(a));
  answer_null(c);
}
void set_shadow(const OperationCall& c, const ArgValues& a) {
  c.window.set_shadow(flag(a));
  answer_null(c);
}
void set_resizable(const OperationCall& c, const ArgValues& a) {
  c.window.set_resizable(flag(a));
  answer_null(c);
}
void scale_factor(const OperationCall& c, const ArgValues&) {
  auto scale = c.window.scale_factor();
  if (!scale) return c.reply->reject_text(scale.error());
  c.reply->resolve_json(number_json(*scale));
}
void set_size(const OperationCall& c, const ArgValues& a) {
  const double width = std::get<double>(a[0]);
  const double height = std::get<double>(a[1]);
  if (!(width >= 1 && height >= 1 && width <= 100000 && height <= 100000)) {
    return c.reply->reject_text("invalid args for command `" + c.name + "`: the size must be positive");
  }
  c.window.set_size(width, height);
  answer_null(c);
}
void set_always_on_top(const OperationCall& c, const ArgValues& a) {
  c.reply->finish(c.window.set_always_on_top(flag(a)));
}
void set_visible_on_all_workspaces(const OperationCall& c, const ArgValues& a) {
  c.window.set_visible_on_all_workspaces(flag(a));
  answer_null(c);
}
void set_focusable(const OperationCall& c, const ArgValues& a) {
  c.window.set_focusable(flag(a));
  answer_null(c);
}
void start_dragging(const OperationCall& c, const ArgValues&) {
  c.window.start_dragging();
  answer_null(c);
}
void close_window(const OperationCall& c, const ArgValues&) {
  // The answer goes first; the close follows it through the loop.
  answer_null(c);
  c.app.post([&app = c.app, label = c.window.label()] {
    if (auto window = app.window(label)) (void)window->request_close();
  });
}
void listen(const OperationCall& c, const ArgValues& a) {
  if (!valid_event_name(text(a))) return c.reply->reject_text(kEventNameText);
  c.reply->resolve_json(std::to_string(c.listeners.add(c.window.label(), text(a))));
}
void unlisten(const OperationCall& c, const ArgValues& a) {
  c.listeners.remove(c.window.label(), std::get<std::uint64_t>(a[0]));
  answer_null(c);
}
void read_text(const OperationCall& c, const ArgValues&) {
  c.primitives.read_clipboard([reply = c.reply](std::optional<std::string> text) {
    reply->resolve_json(text ? json::quote(*text) : "null");
  });
}
void write_text(const OperationCall& c, const ArgValues& a) {
  c.primitives.write_clipboard(text(a));
  answer_null(c);
}
void register_shortcut(const OperationCall& c, const ArgValues& a) {
  c.reply->finish(c.primitives.global_shortcuts()->add(c.window.label(), text(a)));
}
void unregister_shortcut(const OperationCall& c, const ArgValues& a) {
  c.reply->finish(c.primitives.global_shortcuts()->remove(text(a)));
}
void unregister_all_shortcuts(const OperationCall& c, const ArgValues&) {
  c.primitives.global_shortcuts()->remove_all();
  answer_null(c);
}
void is_registered(const OperationCall& c, const ArgValues& a) {
  auto found = c.primitives.global_shortcuts()->contains(text(a));
  if (!found) return c.reply->reject_text(found.error());
  c.reply->resolve_json(*found ? "true" : "false");
}

constexpr ArgDescriptor kValue{"value", ArgKind::Boolean};
constexpr ArgDescriptor kShortcut{"shortcut", ArgKind::Text};
constexpr ArgDescriptor kWidth{"width", ArgKind::Number}, kHeight{"height", ArgKind::Number};
constexpr ArgDescriptor kEvent{"event", ArgKind::Text}, kEventId{"eventId", ArgKind::ListenerId};
constexpr ArgDescriptor kText{"text", ArgKind::Text};
constexpr Needs kAny = Needs::Nothing, kWindow = Needs::OpenWindow, kKeys = Needs::GlobalShortcuts;

// clang-format off
constexpr std::array kOperations{
  //        name                                          permission                                          core:default needs  args                handler
  Operation{"plugin:window|unmaximize",                   "core:window:allow-unmaximize",                     false, kWindow, {},                 unmaximize},
  Operation{"plugin:window|set_decorations",              "core:window:allow-set-decorations",                false, kWindow, {kValue},           set_decorations},
  Operation{"plugin:window|set_shadow",                   "core:window:allow-set-shadow",                     false, kWindow, {kValue},           set_shadow},
  Operation{"plugin:window|set_resizable",                "core:window:allow-set-resizable",                  false, kWindow, {kValue},           set_resizable},
  Operation{"plugin:window|scale_factor",                 "core:window:allow-scale-factor",                   true,  kWindow, {},                 scale_factor},
  Operation{"plugin:window|set_size",                     "core:window:allow-set-size",                       false, kWindow, {kWidth, kHeight},  set_size},
  Operation{"plugin:window|set_always_on_top",            "core:window:allow-set-always-on-top",              false, kWindow, {kValue},           set_always_on_top},
  Operation{"plugin:window|set_visible_on_all_workspaces","core:window:allow-set-visible-on-all-workspaces",   false, kWindow, {kValue},           set_visible_on_all_workspaces},
  Operation{"plugin:window|set_focusable",                "core:window:allow-set-focusable",                  false, kWindow, {kValue},           set_focusable},
  Operation{"plugin:window|start_dragging",               "core:window:allow-start-dragging",                 false, kWindow, {},                 start_dragging},
  Operation{"plugin:window|close",                        "core:window:allow-close",                          false, kWindow, {},                 close_window},
  Operation{"plugin:event|listen",                        "core:event:allow-listen",                          true,  kAny,    {kEvent},           listen},
  Operation{"plugin:event|unlisten",                      "core:event:allow-unlisten",                        true,  kAny,    {kEventId},         unlisten},
  Operation{"plugin:clipboard-manager|read_text",         "clipboard-manager:allow-read-text",                false, kAny,    {},                 read_text},
  Operation{"plugin:clipboard-manager|write_text",        "clipboard-manager:allow-write-text",               false, kAny,    {kText},            write_text},
  Operation{"plugin:global-shortcut|register",            "global-shortcut:allow-register",                   false, kKeys,   {kShortcut},        register_shortcut},
  Operation{"plugin:global-shortcut|unregister",          "global-shortcut:allow-unregister",                 false, kKeys,   {kShortcut},        unregister_shortcut},
  Operation{"plugin:global-shortcut|unregister_all",      "global-shortcut:allow-unregister-all",             false, kKeys,   {},                 unregister_all_shortcuts},
  Operation{"plugin:global-shortcut|is_registered",       "global-shortcut:allow-is-registered",              false, kKeys,   {kShortcut},        is_registered},
};
// clang-format on

std::string_view expected(ArgKind kind) {
  switch (kind) {
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::Text:
      return "a string";
    case ArgKind::Number:
      return "a number";
    case ArgKind::ListenerId:
      return "a listener id";
  }
  return "a value";
}

std::optional<ArgValue> read_arg(const nlohmann::json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Boolean:
      if (value.is_boolean()) return value.get<bool>();
      break;
    case ArgKind::Text:
      if (value.is_string()) return value.get<std::string>();
      break;
    case ArgKind::Number:
      if (value.is_number()) return value.get<double>();
      break;
    case ArgKind::ListenerId:
      if (value.is_number_unsigned()) return value.get<std::uint64_t>();
      break;
  }
  return std::nullopt;
}

}  // namespace

const Operation* find_operation(std::string_view name) {
  for (const auto& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

Result<ArgValues> read_operation_args(const Operation& op, const nlohmann::json& args) {
  ArgValues values;
  for (const auto& arg : op.args) {
    if (arg.key.empty()) break;
    const std::string key(arg.key);
    std::optional<ArgValue> value;
    if (args.is_object()) {
      if (auto it = args.find(key); it != args.end()) value = read_arg(*it, arg.kind);
    }
    if (!value) {
      return fail("invalid args `" + key + "` for command `" + std::string(op.name) + "`: expected " +
                  std::string(expected(arg.kind)));
    }
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace parlowick::shell
