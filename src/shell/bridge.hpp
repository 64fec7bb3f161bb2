#pragma once
// The page bridge protocol (docs/bridge.md), the same for every backend: the page's messages, each
// window's secret, the origin and grant checks, the shell's own operations, command calls, the
// listener registry and event delivery. A backend supplies the primitives below and calls in from
// its event-loop thread; only `emit` may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace parlowick::shell {

inline constexpr std::string_view kInvalidMessageText = "The message to the shell is not valid.";
inline constexpr std::string_view kNestedTooDeepText = "The message to the shell nests deeper than 1000 levels.";
inline constexpr std::string_view kTopFrameOnlyText =
    "Calls are accepted only from the top frame of the program's own page.";
inline constexpr std::string_view kUnansweredText = "The command ended without an answer.";
inline constexpr std::string_view kEventNameText = "Event names may only hold letters, digits and - / : _";
inline constexpr std::string_view kWindowClosedText = "the window is closed";
inline constexpr std::string_view kNoShortcutsText = "Global shortcuts are not available.";
inline constexpr std::string_view kBytesLostText = "The answer's bytes could not be fetched.";

// Letters, digits and - / : _ only.
bool valid_event_name(std::string_view name);

// A window as the bridge drives it: the program's Window (its set_always_on_top, scale_factor and
// request_close serve the page too) plus what only the page asks for. Called on the loop thread.
class PageWindow : public Window {
 public:
  // The address of the document the window shows; empty when there is none.
  virtual std::string page_address() const = 0;
  // Runs a script in the window's top frame, without waiting for it.
  virtual void run_page_script(const std::string& script) = 0;
  virtual bool is_open() const = 0;
  virtual void unmaximize() = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_shadow(bool on) = 0;
  virtual void set_resizable(bool on) = 0;
  virtual void set_visible_on_all_workspaces(bool on) = 0;
  // Whether a click on the window may take the keyboard focus from the window the person is in.
  virtual void set_focusable(bool on) = 0;
  // Logical pixels, already checked.
  virtual void set_size(double width, double height) = 0;
  virtual void start_dragging() = 0;
};

// System-wide keys, each owned by the window that registered it. Loop thread.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Status add(const std::string& label, const std::string& text) = 0;
  virtual Status remove(const std::string& text) = 0;
  virtual void remove_all() = 0;
  virtual void remove_window(const std::string& label) = 0;
  virtual Result<bool> contains(const std::string& text) const = 0;
};

// What the shell's operations use beyond the calling window. Loop thread.
class ShellPrimitives {
 public:
  virtual ~ShellPrimitives() = default;
  // Hands over the clipboard's text, or none when it holds no text (nothing, or a picture, files...),
  // at once or later on the loop thread. The page must tell the two apart so that it never writes
  // an empty text over content it could not read.
  virtual void read_clipboard(std::function<void(std::optional<std::string> text)> answer) = 0;
  virtual void write_clipboard(const std::string& text) = 0;
  // Null where the system offers none.
  virtual GlobalShortcuts* global_shortcuts() = 0;
};

// One answer to a page's message, given once from any thread; later answers are ignored. Dropped
// unanswered, it rejects with kUnansweredText, so the page never waits forever.
class PageReply {
 public:
  explicit PageReply(Call::Responder responder) : responder_(std::move(responder)) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply();

  void resolve_json(std::string json);
  void resolve_bytes(Call::Bytes bytes);
  void reject_json(std::string json_value);
  void reject_text(std::string_view text);
  // Null on success, else the failure's text.
  void finish(const Status& status);

 private:
  bool claim() { return !answered_.exchange(true); }
  Call::Responder responder_;
  std::atomic<bool> answered_{false};
};

using PageReplyPtr = std::shared_ptr<PageReply>;

// How a backend reaches its loop thread: whether the caller is on it, and posting work to it.
struct LoopAccess {
  std::function<bool()> on_loop;
  std::function<void(std::function<void()>)> post;
};

// Wraps `send`, which must run on the loop thread: given there (an inline command, a refusal, the
// shell's own operations) an envelope goes out at once; from another thread it is posted once.
std::function<void(std::string envelope)> send_on_loop(LoopAccess loop, std::function<void(std::string)> send);

// Answers in the envelope the page's bridge script unpacks: "j" + JSON, "e" + the rejection value
// as JSON, and raw bytes either as "k" + the token `keep` kept them under (the page fetches them
// from the backend's page origin + kKeptBytesPath + token) or, without `keep`, as "b" + base64. `send` gets each
// envelope once, on the answering thread.
Call::Responder envelope_responder(std::function<void(std::string envelope)> send,
                                   std::function<std::string(Call::Bytes bytes)> keep = {});

// The page's event subscriptions per window; ids are unique across windows.
class Listeners {
 public:
  std::uint64_t add(const std::string& label, std::string event);
  void remove(const std::string& label, std::uint64_t id);
  void clear(const std::string& label);
  bool listening(const std::string& label, std::string_view event) const;

 private:
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> by_window_;
  std::uint64_t next_id_ = 1;
};

class Bridge {
 public:
  // `hooks` is read at each call: the backend may fill it in after building the bridge.
  // `page_origin`: where the backend serves the embedded page (config.hpp).
  Bridge(App& app, const Hooks& hooks, ShellPrimitives& primitives, bool dev_server,
         std::string page_origin = std::string(kPageOrigin));
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A window joins with a new secret, which its page script must carry in every message.
  std::string add_window(PageWindow& window);
  // The window is gone: its subscriptions and global shortcuts go with it.
  void remove_window(const std::string& label);
  // A new document committed in the window; it has no subscriptions yet.
  void document_committed(const std::string& label);
  std::string secret(const std::string& label) const;
  // The origins the page script may run in.
  std::vector<std::string> own_origins() const;

  // A message as the window's page posted it: {"t": secret, "n": name, "a": args}. `source` is the
  // address of the document that posted it, where the web view tells it; else the window's page.
  void receive(const std::string& label, std::string_view message, PageReplyPtr reply,
               const std::optional<std::string>& source = std::nullopt);

  // Sends an event to the listening windows of `target` ("*": every window). Any thread; the
  // delivery happens on the loop.
  Status emit(std::string_view target, std::string_view event, std::string payload_json);
  // Loop thread.
  void deliver(std::string_view target, std::string_view event, std::string_view payload_json);
  // A registered global shortcut went down or up: a notice to the window that registered it.
  void shortcut_notice(const std::string& label, const std::string& shortcut, bool pressed);

 private:
  struct Page {
    PageWindow* window;
    std::string secret;
  };
  void run_operation(Page& page, const std::string& name, const nlohmann::json& args, const PageReplyPtr& reply);
  void run_command(Page& page, std::string name, nlohmann::json args, const PageReplyPtr& reply);

  App& app_;
  const Hooks& hooks_;
  ShellPrimitives& primitives_;
  bool dev_server_;
  std::string page_origin_;
  std::map<std::string, Page, std::less<>> pages_;
  Listeners listeners_;
};

}  // namespace parlowick::shell
