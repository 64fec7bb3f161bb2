#include "shell/bridge_script.hpp"

#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/kept_bytes.hpp"
#include "util/json_writer.hpp"

namespace parlowick::shell {

namespace {

// Runs at document start in the top frame, before any script of the page. It keeps its own
// references to what it uses, so later changes to the page's globals cannot reach into it.
constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var origins = @ORIGINS@;
  if (origins.indexOf(window.location.origin) < 0) return;
@TRANSPORT@  var token = @TOKEN@;
  var label = @LABEL@;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var then = function (p, ok, bad) { return Promise.prototype.then.call(p, ok, bad); };
  var fromBase64 = typeof Uint8Array.fromBase64 === "function"
    ? function (s) { return Uint8Array.fromBase64(s).buffer; }
    : function (s) {
        var b = atob(s), a = new Uint8Array(b.length);
        for (var i = 0; i < b.length; i++) a[i] = b.charCodeAt(i);
        return a.buffer;
      };
  // Raw answers too large for text wait under a one-time token on the program's own scheme.
  var fetchKept = window.fetch.bind(window);
  var readBytes = Response.prototype.arrayBuffer;
  var keptAt = @KEPT@;
  var lost = @LOST@;
  function kept(token) {
    return then(fetchKept(keptAt + token, { cache: "no-store" }), function (response) {
      if (!response.ok) throw lost;
      return then(readBytes.call(response), undefined, function () { throw lost; });
    }, function () { throw lost; });
  }
  // With the program's web extension in the page, a raw answer comes beside the reply that names
  // its token; whichever of the two comes first waits for the other. Null stands for bytes the
  // extension could not read.
  var waiting = Object.create(null), arrived = Object.create(null);
  function checked(buffer) {
    if (buffer === null) throw lost;
    return buffer;
  }
  function handed(key) {
    if (key in arrived) {
      var buffer = arrived[key];
      delete arrived[key];
      return checked(buffer);
    }
    return then(new Promise(function (resolve) { waiting[key] = resolve; }), checked);
  }
  function receive(secret, key, buffer) {
    if (secret !== token) return;
    var resolve = waiting[key];
    if (resolve) {
      delete waiting[key];
      resolve(buffer);
    } else {
      arrived[key] = buffer;
    }
  }
  // Handlers join at once, so that no event sent after the shell took the subscription is missed.
  var listeners = new Set();
  function unpack(reply) {
    var tag = reply.charAt(0), body = reply.slice(1);
    if (tag === "j") return parse(body);
    if (tag === "x") return handed(body);
    if (tag === "k") return kept(body);
    if (tag === "b") return fromBase64(body);
    throw parse(body);
  }
  function invoke(name, args) {
    var message;
    try {
      message = stringify({ t: token, n: String(name), a: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("invalid args for command " + name + ": " + (e && e.message));
    }
    return then(post(message), unpack);
  }
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    var entry = { event: String(event), handler: handler, id: 0 };
    listeners.add(entry);
    return then(invoke("plugin:event|listen", { event: event }), function (id) {
      entry.id = id;
      var released = false;
      return function () {
        if (released) return Promise.resolve();
        released = true;
        listeners.delete(entry);
        return then(invoke("plugin:event|unlisten", { event: event, eventId: id }), function () {}, function () {});
      };
    }, function (error) {
      listeners.delete(entry);
      throw error;
    });
  }
  function deliver(secret, event, payload) {
    if (secret !== token) return;
    Array.from(listeners).forEach(function (entry) {
      if (entry.event !== event || !listeners.has(entry)) return;
      try {
        entry.handler({ event: event, payload: payload, id: entry.id });
      } catch (e) {
        setTimeout(function () { throw e; }, 0);
      }
    });
  }
  var bridge = { label: label, invoke: invoke, listen: listen };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.defineProperty(bridge, "__bytes", { value: receive });
@REPLY@  Object.freeze(bridge);
  Object.defineProperty(window, "__PARLOWICK__", { value: bridge, writable: false, configurable: false });
})();
)JS";

// WebKitGTK's script-message handler answers each message with a promise of the reply.
constexpr std::string_view kWebKitTransport = R"JS(  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.@CHANNEL@;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
)JS";

// WebView2's postMessage answers nothing: each message goes out as "<id>:<message>" and the
// shell settles the promise of that id through __reply.
constexpr std::string_view kWebView2Transport = R"JS(  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var postMessage = webview.postMessage.bind(webview);
  var waiting = Object.create(null);
  var nextId = 1;
  var post = function (message) {
    return new Promise(function (resolve) {
      var id = nextId++;
      waiting[id] = resolve;
      postMessage(id + ":" + message);
    });
  };
  var settle = function (secret, id, reply) {
    if (secret !== token) return;
    var resolve = waiting[id];
    if (!resolve) return;
    delete waiting[id];
    resolve(reply);
  };
)JS";

constexpr std::string_view kWebView2Reply = R"JS(  Object.defineProperty(bridge, "__reply", { value: settle });
)JS";

void replace(std::string& text, std::string_view key, std::string_view value) {
  const auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view token, const std::vector<std::string>& origins,
                          std::string_view page_origin, PageChannel channel) {
  std::string list = "[";
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (i) list += ",";
    list += json::quote(origins[i]);
  }
  list += "]";
  std::string script(kTemplate);
  const bool webview2 = channel == PageChannel::WebView2;
  replace(script, "@TRANSPORT@", webview2 ? kWebView2Transport : kWebKitTransport);
  replace(script, "@REPLY@", webview2 ? kWebView2Reply : std::string_view());
  replace(script, "@ORIGINS@", list);
  replace(script, "@CHANNEL@", kBridgeChannel);
  replace(script, "@TOKEN@", json::quote(token));
  replace(script, "@LABEL@", json::quote(label));
  replace(script, "@KEPT@", json::quote(std::string(page_origin) + std::string(kKeptBytesPath)));
  replace(script, "@LOST@", json::quote(kBytesLostText));
  return script;
}

std::string event_script(std::string_view token, std::string_view event, std::string_view payload_json) {
  std::string script = "window.__PARLOWICK__&&window.__PARLOWICK__.__deliver(";
  script += json::quote(token);
  script += ",";
  script += json::quote(event);
  script += ",";
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  script += ");";
  return script;
}

std::string reply_script(std::string_view token, std::uint64_t id, std::string_view envelope) {
  std::string script = "window.__PARLOWICK__&&window.__PARLOWICK__.__reply&&window.__PARLOWICK__.__reply(";
  script += json::quote(token);
  script += ",";
  script += std::to_string(id);
  script += ",";
  script += json::quote(envelope);
  script += ");";
  return script;
}

}  // namespace parlowick::shell
