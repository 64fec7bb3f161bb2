#include "shell/bridge.hpp"

#include <random>

#include "shell/bridge_script.hpp"
#include "shell/config.hpp"
#include "shell/operations.hpp"
#include "util/json_writer.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace parlowick::shell {

namespace {

std::string random_secret() {
  std::random_device rd;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string secret;
  for (int i = 0; i < 32; ++i) secret += kDigits[rd() % 16];
  return secret;
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

PageReply::~PageReply() {
  if (claim() && responder_.reject) responder_.reject(json::quote(kUnansweredText));
}

void PageReply::resolve_json(std::string json) {
  if (claim() && responder_.resolve_json) responder_.resolve_json(json.empty() ? "null" : std::move(json));
}

void PageReply::resolve_bytes(Call::Bytes bytes) {
  if (claim() && responder_.resolve_bytes) responder_.resolve_bytes(std::move(bytes));
}

void PageReply::reject_json(std::string json_value) {
  if (claim() && responder_.reject) responder_.reject(std::move(json_value));
}

void PageReply::reject_text(std::string_view text) { reject_json(json::quote(text)); }

void PageReply::finish(const Status& status) {
  if (status) {
    resolve_json("null");
  } else {
    reject_text(status.error());
  }
}

Call::Responder envelope_responder(std::function<void(std::string envelope)> send,
                                   std::function<std::string(Call::Bytes bytes)> keep) {
  auto tagged = [](char tag, std::string_view body) {
    std::string envelope(1, tag);
    envelope.append(body);
    return envelope;
  };
  return Call::Responder{
      [send, tagged](std::string json) { send(tagged('j', json)); },
      [send, tagged, keep = std::move(keep)](Call::Bytes bytes) {
        send(keep ? tagged('k', keep(std::move(bytes))) : tagged('b', text::base64(bytes)));
      },
      [send, tagged](std::string json) { send(tagged('e', json)); },
  };
}

std::function<void(std::string envelope)> send_on_loop(LoopAccess loop, std::function<void(std::string)> send) {
  return [loop = std::move(loop), send = std::move(send)](std::string envelope) {
    if (loop.on_loop()) return send(std::move(envelope));
    loop.post([send, envelope = std::move(envelope)]() mutable { send(std::move(envelope)); });
  };
}

// ---------------------------------------------------------------------------------------------

std::uint64_t Listeners::add(const std::string& label, std::string event) {
  const auto id = next_id_++;
  by_window_[label].emplace(id, std::move(event));
  return id;
}

void Listeners::remove(const std::string& label, std::uint64_t id) {
  if (auto it = by_window_.find(label); it != by_window_.end()) it->second.erase(id);
}

void Listeners::clear(const std::string& label) { by_window_.erase(label); }

bool Listeners::listening(const std::string& label, std::string_view event) const {
  auto it = by_window_.find(label);
  if (it == by_window_.end()) return false;
  for (const auto& [id, name] : it->second) {
    if (name == event) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

Bridge::Bridge(App& app, const Hooks& hooks, ShellPrimitives& primitives, bool dev_server, std::string page_origin)
    : app_(app),
      hooks_(hooks),
      primitives_(primitives),
      dev_server_(dev_server),
      page_origin_(std::move(page_origin)) {}

std::string Bridge::add_window(PageWindow& window) {
  auto secret = random_secret();
  pages_.insert_or_assign(window.label(), Page{&window, secret});
  return secret;
}

void Bridge::remove_window(const std::string& label) {
  pages_.erase(label);
  listeners_.clear(label);
  if (auto* shortcuts = primitives_.global_shortcuts()) shortcuts->remove_window(label);
}

void Bridge::document_committed(const std::string& label) { listeners_.clear(label); }

std::string Bridge::secret(const std::string& label) const {
  auto it = pages_.find(label);
  return it == pages_.end() ? std::string() : it->second.secret;
}

std::vector<std::string> Bridge::own_origins() const {
  std::vector<std::string> origins{page_origin_};
  if (dev_server_) origins.emplace_back(kDevServerOrigin);
  return origins;
}

static_assert(json::kMaxDepth == 1000, "kNestedTooDeepText names the limit");

void Bridge::receive(const std::string& label, std::string_view text, PageReplyPtr reply,
                     const std::optional<std::string>& source) {
  auto page = pages_.find(label);
  if (page == pages_.end()) return reply->reject_text(kWindowClosedText);
  // Refused before parsing: copying or destroying a deeper value would recurse that deep.
  if (json::nesting_refusal(text)) return reply->reject_text(kNestedTooDeepText);
  auto message = nlohmann::json::parse(text, nullptr, false);
  const auto* secret = message.is_object() && message.contains("t") ? &message["t"] : nullptr;
  const auto* name = message.is_object() && message.contains("n") ? &message["n"] : nullptr;
  if (secret == nullptr || name == nullptr || !secret->is_string() || !name->is_string()) {
    return reply->reject_text(kInvalidMessageText);
  }
  // Only the bridge of the top frame holds the window's secret.
  if (secret->get<std::string>() != page->second.secret) return reply->reject_text(kTopFrameOnlyText);
  std::string command = name->get<std::string>();
  nlohmann::json args = message.contains("a") ? std::move(message["a"]) : nlohmann::json::object();
  const std::string address = source ? *source : page->second.window->page_address();
  const bool own = is_own_origin(origin_of(address), dev_server_, page_origin_);
  if (auto refusal = refuse_call(command, label, own)) return reply->reject_text(*refusal);
  if (command.starts_with("plugin:")) return run_operation(page->second, command, args, reply);
  run_command(page->second, std::move(command), std::move(args), reply);
}

void Bridge::run_operation(Page& page, const std::string& name, const nlohmann::json& args, const PageReplyPtr& reply) {
  const Operation* op = find_operation(name);
  if (op == nullptr) return reply->reject_text(not_found_text(name));
  if (op->needs == Needs::OpenWindow && !page.window->is_open()) return reply->reject_text(kWindowClosedText);
  if (op->needs == Needs::GlobalShortcuts && primitives_.global_shortcuts() == nullptr) {
    return reply->reject_text(kNoShortcutsText);
  }
  auto values = read_operation_args(*op, args);
  if (!values) return reply->reject_text(values.error());
  op->run(OperationCall{name, *page.window, primitives_, listeners_, app_, reply}, *values);
}

void Bridge::run_command(Page& page, std::string name, nlohmann::json args, const PageReplyPtr& reply) {
  if (!args.is_object()) {
    return reply->reject_text("invalid args for command " + name + ": the arguments must be a JSON object");
  }
  // The call holds the reply; a call let go unanswered drops it, and the page hears so.
  Call::Responder responder{
      [reply](std::string json) { reply->resolve_json(std::move(json)); },
      [reply](Call::Bytes bytes) { reply->resolve_bytes(std::move(bytes)); },
      [reply](std::string json) { reply->reject_json(std::move(json)); },
  };
  auto call = std::make_shared<Call>(name, std::move(args), page.window->label(), &app_, std::move(responder));
  if (!hooks_.command || !hooks_.command(call)) call->reject_text(not_found_text(name));
}

Status Bridge::emit(std::string_view target, std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return fail(std::string(kEventNameText));
  app_.post([this, target = std::string(target), event = std::string(event), payload = std::move(payload_json)] {
    deliver(target, event, payload);
  });
  return ok();
}

void Bridge::deliver(std::string_view target, std::string_view event, std::string_view payload_json) {
  for (const auto& [label, page] : pages_) {
    if (target != "*" && label != target) continue;
    if (!listeners_.listening(label, event)) continue;
    page.window->run_page_script(event_script(page.secret, event, payload_json));
  }
}

void Bridge::shortcut_notice(const std::string& label, const std::string& shortcut, bool pressed) {
  nlohmann::ordered_json payload{{"shortcut", shortcut}, {"state", pressed ? "Pressed" : "Released"}};
  deliver(label, "global-shortcut", payload.dump());
}

}  // namespace parlowick::shell
