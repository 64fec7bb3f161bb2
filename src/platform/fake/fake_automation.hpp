#pragma once
// An in-memory UI Automation tree, written as a declarative tree of nodes:
//
//   FakeAutomation uia(desktop({
//       window("Claude").hwnd(7).with({
//           group("Prompt").with({edit("").id("box").with_value("")}),
//           button("Send").invokable(),
//           button("Stop").disabled(),
//       }),
//   }));
//
// Nodes carry a control type, name, class, enabled and off-screen state, a rectangle, a native
// window handle, a Value pattern, an Invoke pattern with an optional handler, and reads or
// operations that fail. A node that is no control element is left out of the control view (its
// children take its place there) and stays in the raw view. The client start can be made to fail;
// the client's key input, clipboard and element actions are recorded for the tests to check.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation.hpp"

namespace parlowick::platform::fake {

// What can be made to fail on one node.
enum class Op {
  Name,
  ClassName,
  ControlType,
  IsControlElement,
  Rectangle,
  NativeWindowHandle,
  Enabled,
  Offscreen,
  Focus,
  Compare,
  FirstChild,   // of either walker
  NextSibling,  // of either walker
  ValuePattern,
  Value,
  SetValue,
  InvokePattern,
  Invoke,
};

// UIA_E_ELEMENTNOTAVAILABLE: what a failing read answers unless a test says otherwise.
inline AutomationError element_gone() {
  return {static_cast<std::int32_t>(0x80040201u), "The element is not available."};
}

struct FakeNode;
using InvokeHandler = std::function<AutomationStatus(FakeNode&)>;
// In place of storing a set value, or of reading the stored one (an app that is slow to show a draft).
using SetValueHandler = std::function<AutomationStatus(FakeNode&, std::string_view)>;
using ReadValueHandler = std::function<AutomationResult<std::string>(FakeNode&)>;

struct FakeNode {
  std::string tag{};  // found again with FakeAutomation::node
  ControlTypeId control_type = control_type::kGroup;
  bool control_element = true;
  std::string name{};
  std::string class_name{};
  bool enabled = true;
  bool offscreen = false;
  Rect rect{};
  WindowHandle handle = 0;
  std::optional<std::string> value{};  // the Value pattern, when set
  SetValueHandler on_set_value{};
  ReadValueHandler on_read_value{};
  bool invoke_pattern = false;
  InvokeHandler on_invoke{};
  std::map<Op, AutomationError> failures{};
  std::vector<FakeNode> children{};

  // What happened to it.
  int focus_count = 0;
  int invoke_count = 0;
  std::vector<std::string> values_set{};

  FakeNode id(std::string t) && {
    tag = std::move(t);
    return std::move(*this);
  }
  FakeNode cls(std::string c) && {
    class_name = std::move(c);
    return std::move(*this);
  }
  FakeNode disabled() && {
    enabled = false;
    return std::move(*this);
  }
  FakeNode off_screen() && {
    offscreen = true;
    return std::move(*this);
  }
  FakeNode at(Rect r) && {
    rect = r;
    return std::move(*this);
  }
  FakeNode hwnd(WindowHandle h) && {
    handle = h;
    return std::move(*this);
  }
  FakeNode with_value(std::string v) && {
    value = std::move(v);
    return std::move(*this);
  }
  FakeNode on_value(SetValueHandler set, ReadValueHandler read = {}) && {
    on_set_value = std::move(set);
    on_read_value = std::move(read);
    return std::move(*this);
  }
  FakeNode invokable(InvokeHandler handler = {}) && {
    invoke_pattern = true;
    on_invoke = std::move(handler);
    return std::move(*this);
  }
  // Not a control element: out of the control view, in the raw view.
  FakeNode raw_only() && {
    control_element = false;
    return std::move(*this);
  }
  FakeNode failing(Op op, AutomationError e = element_gone()) && {
    failures[op] = std::move(e);
    return std::move(*this);
  }
  FakeNode with(std::vector<FakeNode> kids) && {
    for (FakeNode& k : kids) children.push_back(std::move(k));
    return std::move(*this);
  }
};

inline FakeNode element(ControlTypeId type, std::string name = {}) {
  FakeNode n;
  n.control_type = type;
  n.name = std::move(name);
  return n;
}
inline FakeNode window(std::string name = {}) { return element(control_type::kWindow, std::move(name)); }
inline FakeNode button(std::string name = {}) { return element(control_type::kButton, std::move(name)); }
inline FakeNode edit(std::string name = {}) { return element(control_type::kEdit, std::move(name)); }
inline FakeNode text(std::string name = {}) { return element(control_type::kText, std::move(name)); }
inline FakeNode group(std::string name = {}) { return element(control_type::kGroup, std::move(name)); }
// The desktop's root element.
inline FakeNode desktop(std::vector<FakeNode> top_level = {}) {
  return element(50033 /* Pane */, "Desktop").with(std::move(top_level));
}
// `leaf` nested under `levels` groups: the leaf lies levels + 1 below the element holding the chain.
inline FakeNode nested(int levels, FakeNode leaf) {
  for (int i = 0; i < levels; ++i) leaf = group().with({std::move(leaf)});
  return leaf;
}

// Client-wide operations that can be made to fail.
enum class ClientOp { Root, ElementFromHandle, ControlViewWalker, RawViewWalker };

class FakeAutomation : public Automation {
 private:
  struct Tree {
    FakeNode root;
    bool gone = false;
    std::vector<std::pair<FakeNode*, FakeNode*>> parents;  // pre-order: node, parent
    FakeNode* parent_of(const FakeNode* n) const {
      for (auto& [node, parent] : parents) {
        if (node == n) return parent;
      }
      return nullptr;
    }
  };

  struct State {
    std::recursive_mutex m;
    std::shared_ptr<Tree> tree;
    bool start_fails = false;
    int starts = 0;
    int compares = 0;
    std::map<Op, int> reads;
    std::map<ClientOp, AutomationError> client_failures;
    std::map<char16_t, std::uint16_t> letters;
    std::vector<std::size_t> send_limits;
    std::vector<std::vector<KeyEvent>> batches;
    std::optional<std::u16string> clipboard;
    std::uint32_t clipboard_sequence = 1;
    std::optional<AutomationError> clipboard_read_failure;
    int clipboard_held_for = 0;
    int open_attempts = 0;
    int closes = 0;
    bool clipboard_open = false;
    std::vector<std::string> actions;
  };

  template <class F>
  auto with_lock(F f) {
    std::lock_guard lock(state_->m);
    return f(*state_);
  }

 public:
  explicit FakeAutomation(FakeNode root = desktop()) : state_(std::make_shared<State>()) { set_tree(std::move(root)); }

  // Replaces the whole tree; elements of the old tree read as gone.
  void set_tree(FakeNode root) {
    std::lock_guard lock(state_->m);
    if (state_->tree) state_->tree->gone = true;
    state_->tree = std::make_shared<Tree>();
    state_->tree->root = std::move(root);
    link(state_->tree->root, nullptr, *state_->tree);
  }

  // The node with this tag (the first in pre-order); change it between calls, not during one.
  FakeNode& node(std::string_view tag) {
    std::lock_guard lock(state_->m);
    for (auto& [n, parent] : state_->tree->parents) {
      if (n->tag == tag) return *n;
    }
    throw std::out_of_range("no fake node tagged " + std::string(tag));
  }

  void fail_start(bool fail = true) {
    with_lock([&](State& s) { s.start_fails = fail; });
  }
  void fail_client(ClientOp op, AutomationError e = element_gone()) {
    with_lock([&](State& s) { s.client_failures[op] = std::move(e); });
  }
  // The key the layout gives for a letter (the default: its upper-case letter).
  void map_letter(char16_t letter, std::uint16_t key) {
    with_lock([&](State& s) { s.letters[letter] = key; });
  }
  // How many events each coming send takes in (none: all); then all again.
  void limit_next_sends(std::vector<std::size_t> limits) {
    with_lock([&](State& s) { s.send_limits = std::move(limits); });
  }
  // The clipboard's Unicode text; none: it holds something else (a bitmap). Like every change of
  // the clipboard it moves the sequence number, also when the text is the same as before.
  void set_clipboard(std::optional<std::u16string> units) {
    with_lock([&](State& s) {
      s.clipboard = std::move(units);
      ++s.clipboard_sequence;
    });
  }
  // Sets the clipboard's sequence number as it stands; 0: the system does not give it.
  void set_clipboard_sequence(std::uint32_t number) {
    with_lock([&](State& s) { s.clipboard_sequence = number; });
  }
  // Another program holds the clipboard open for this many coming open attempts.
  void hold_clipboard(int attempts) {
    with_lock([&](State& s) { s.clipboard_held_for = attempts; });
  }
  void fail_clipboard_read(AutomationError e) {
    with_lock([&](State& s) { s.clipboard_read_failure = std::move(e); });
  }

  int starts() {
    return with_lock([](State& s) { return s.starts; });
  }
  int compares() {
    return with_lock([](State& s) { return s.compares; });
  }
  // How often a property was read, over all nodes.
  int reads(Op op) {
    return with_lock([&](State& s) {
      auto it = s.reads.find(op);
      return it == s.reads.end() ? 0 : it->second;
    });
  }
  std::vector<std::vector<KeyEvent>> key_batches() {
    return with_lock([](State& s) { return s.batches; });
  }
  int clipboard_open_attempts() {
    return with_lock([](State& s) { return s.open_attempts; });
  }
  bool clipboard_open() {
    return with_lock([](State& s) { return s.clipboard_open; });
  }
  int clipboard_closes() {
    return with_lock([](State& s) { return s.closes; });
  }
  std::uint32_t clipboard_sequence() {
    return with_lock([](State& s) { return s.clipboard_sequence; });
  }
  // Focus, set-value, invoke and key events in the order they happened: "focus box",
  // "set_value box=text", "invoke send", "keys 4".
  std::vector<std::string> actions() {
    return with_lock([](State& s) { return s.actions; });
  }

  std::unique_ptr<AutomationClient> start() override {
    std::lock_guard lock(state_->m);
    ++state_->starts;
    if (state_->start_fails) return nullptr;
    return std::make_unique<Client>(state_);
  }

 private:
  static void link(FakeNode& n, FakeNode* parent, Tree& tree) {
    tree.parents.emplace_back(&n, parent);
    for (FakeNode& c : n.children) link(c, &n, tree);
  }

  // The control view's children of `n`: its control-element children, with the children of the
  // others in their place.
  static void control_children(FakeNode& n, std::vector<FakeNode*>& out) {
    for (FakeNode& c : n.children) {
      if (c.control_element) {
        out.push_back(&c);
      } else {
        control_children(c, out);
      }
    }
  }

  class FakeElement;

  static ElementRef make(const std::shared_ptr<State>& s, const std::shared_ptr<Tree>& t, FakeNode* n) {
    return std::make_shared<FakeElement>(s, t, n);
  }

  class FakeValue : public ValuePattern {
   public:
    FakeValue(std::shared_ptr<State> s, std::shared_ptr<Tree> t, FakeNode* n)
        : s_(std::move(s)), t_(std::move(t)), n_(n) {}
    AutomationResult<std::string> current_value() override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::Value)) return *e;
      if (n_->on_read_value) return n_->on_read_value(*n_);
      return *n_->value;
    }
    AutomationStatus set_value(std::string_view text) override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::SetValue)) return *e;
      n_->values_set.emplace_back(text);
      s_->actions.push_back("set_value " + n_->tag + "=" + std::string(text));
      if (n_->on_set_value) return n_->on_set_value(*n_, text);
      n_->value = std::string(text);
      return Unit{};
    }

   private:
    std::shared_ptr<State> s_;
    std::shared_ptr<Tree> t_;
    FakeNode* n_;
  };

  class FakeInvoke : public InvokePattern {
   public:
    FakeInvoke(std::shared_ptr<State> s, std::shared_ptr<Tree> t, FakeNode* n)
        : s_(std::move(s)), t_(std::move(t)), n_(n) {}
    AutomationStatus invoke() override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::Invoke)) return *e;
      ++n_->invoke_count;
      s_->actions.push_back("invoke " + n_->tag);
      if (n_->on_invoke) return n_->on_invoke(*n_);
      return Unit{};
    }

   private:
    std::shared_ptr<State> s_;
    std::shared_ptr<Tree> t_;
    FakeNode* n_;
  };

  // The failure of `op` on `n`, counting the read; an element of a replaced tree is gone.
  static std::optional<AutomationError> failure(State& s, const Tree& t, const FakeNode& n, Op op) {
    ++s.reads[op];
    if (t.gone) return element_gone();
    auto it = n.failures.find(op);
    if (it != n.failures.end()) return it->second;
    return std::nullopt;
  }

  class FakeElement : public Element {
   public:
    FakeElement(std::shared_ptr<State> s, std::shared_ptr<Tree> t, FakeNode* n)
        : s_(std::move(s)), t_(std::move(t)), n_(n) {}
    FakeNode* node() const { return n_; }
    const std::shared_ptr<Tree>& tree() const { return t_; }

    AutomationResult<std::string> name() override {
      return read(Op::Name, [](FakeNode& n) { return n.name; });
    }
    AutomationResult<std::string> class_name() override {
      return read(Op::ClassName, [](FakeNode& n) { return n.class_name; });
    }
    AutomationResult<ControlTypeId> control_type() override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::ControlType)) return *e;
      return checked_control_type(n_->control_type);
    }
    AutomationResult<bool> is_control_element() override {
      return read(Op::IsControlElement, [](FakeNode& n) { return n.control_element; });
    }
    AutomationResult<Rect> bounding_rectangle() override {
      return read(Op::Rectangle, [](FakeNode& n) { return n.rect; });
    }
    AutomationResult<WindowHandle> native_window_handle() override {
      return read(Op::NativeWindowHandle, [](FakeNode& n) { return n.handle; });
    }
    AutomationResult<bool> is_enabled() override {
      return read(Op::Enabled, [](FakeNode& n) { return n.enabled; });
    }
    AutomationResult<bool> is_offscreen() override {
      return read(Op::Offscreen, [](FakeNode& n) { return n.offscreen; });
    }

    AutomationStatus set_focus() override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::Focus)) return *e;
      ++n_->focus_count;
      s_->actions.push_back("focus " + n_->tag);
      return Unit{};
    }
    AutomationResult<std::unique_ptr<ValuePattern>> value_pattern() override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::ValuePattern)) return *e;
      if (!n_->value) return no_object_error();
      return std::unique_ptr<ValuePattern>(std::make_unique<FakeValue>(s_, t_, n_));
    }
    AutomationResult<std::unique_ptr<InvokePattern>> invoke_pattern() override {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, Op::InvokePattern)) return *e;
      if (!n_->invoke_pattern) return no_object_error();
      return std::unique_ptr<InvokePattern>(std::make_unique<FakeInvoke>(s_, t_, n_));
    }

   private:
    template <class F>
    auto read(Op op, F get) -> AutomationResult<decltype(get(std::declval<FakeNode&>()))> {
      std::lock_guard lock(s_->m);
      if (auto e = failure(*s_, *t_, *n_, op)) return *e;
      return get(*n_);
    }

    std::shared_ptr<State> s_;
    std::shared_ptr<Tree> t_;
    FakeNode* n_;
  };

  class Walker : public TreeWalker {
   public:
    Walker(std::shared_ptr<State> s, bool control_view) : s_(std::move(s)), control_view_(control_view) {}

    AutomationResult<ElementRef> first_child(const ElementRef& element) override {
      std::lock_guard lock(s_->m);
      auto& e = static_cast<FakeElement&>(*element);
      if (auto f = failure(*s_, *e.tree(), *e.node(), Op::FirstChild)) return *f;
      const std::vector<FakeNode*> kids = children(*e.node());
      if (kids.empty()) return no_object_error();
      return make(s_, e.tree(), kids.front());
    }
    AutomationResult<ElementRef> next_sibling(const ElementRef& element) override {
      std::lock_guard lock(s_->m);
      auto& e = static_cast<FakeElement&>(*element);
      if (auto f = failure(*s_, *e.tree(), *e.node(), Op::NextSibling)) return *f;
      FakeNode* parent = e.tree()->parent_of(e.node());
      if (control_view_) {
        while (parent != nullptr && !parent->control_element && parent != &e.tree()->root) {
          parent = e.tree()->parent_of(parent);
        }
      }
      if (parent == nullptr) return no_object_error();
      const std::vector<FakeNode*> kids = children(*parent);
      auto it = std::find(kids.begin(), kids.end(), e.node());
      if (it == kids.end() || ++it == kids.end()) return no_object_error();
      return make(s_, e.tree(), *it);
    }

   private:
    std::vector<FakeNode*> children(FakeNode& n) const {
      std::vector<FakeNode*> out;
      if (control_view_) {
        control_children(n, out);
      } else {
        for (FakeNode& c : n.children) out.push_back(&c);
      }
      return out;
    }

    std::shared_ptr<State> s_;
    bool control_view_;
  };

  class Client : public AutomationClient {
   public:
    explicit Client(std::shared_ptr<State> s) : s_(std::move(s)) {}

    AutomationResult<ElementRef> root_element() override {
      std::lock_guard lock(s_->m);
      if (auto e = client_failure(ClientOp::Root)) return *e;
      return make(s_, s_->tree, &s_->tree->root);
    }
    AutomationResult<ElementRef> element_from_handle(WindowHandle window) override {
      std::lock_guard lock(s_->m);
      if (auto e = client_failure(ClientOp::ElementFromHandle)) return *e;
      for (auto& [n, parent] : s_->tree->parents) {
        if (window != 0 && n->handle == window) return make(s_, s_->tree, n);
      }
      // HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)
      return AutomationError{static_cast<std::int32_t>(0x80070578u), "Invalid window handle."};
    }
    AutomationResult<bool> compare_elements(const ElementRef& a, const ElementRef& b) override {
      std::lock_guard lock(s_->m);
      ++s_->compares;
      auto& x = static_cast<FakeElement&>(*a);
      auto& y = static_cast<FakeElement&>(*b);
      for (FakeElement* e : {&x, &y}) {
        auto it = e->node()->failures.find(Op::Compare);
        if (it != e->node()->failures.end()) return it->second;
      }
      return x.node() == y.node();
    }
    AutomationResult<std::unique_ptr<TreeWalker>> control_view_walker() override {
      std::lock_guard lock(s_->m);
      if (auto e = client_failure(ClientOp::ControlViewWalker)) return *e;
      return std::unique_ptr<TreeWalker>(std::make_unique<Walker>(s_, true));
    }
    AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() override {
      std::lock_guard lock(s_->m);
      if (auto e = client_failure(ClientOp::RawViewWalker)) return *e;
      return std::unique_ptr<TreeWalker>(std::make_unique<Walker>(s_, false));
    }

    std::uint16_t letter_key(char16_t letter) override {
      std::lock_guard lock(s_->m);
      auto it = s_->letters.find(letter);
      if (it != s_->letters.end()) return it->second;
      return letter_key_from_scan(letter, -1);
    }
    AutomationStatus send_keys(std::span<const KeyEvent> events) override {
      std::lock_guard lock(s_->m);
      std::size_t n = events.size();
      if (!s_->send_limits.empty()) {
        n = std::min(n, s_->send_limits.front());
        s_->send_limits.erase(s_->send_limits.begin());
      }
      s_->batches.emplace_back(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n));
      s_->actions.push_back("keys " + std::to_string(n));
      // ERROR_ACCESS_DENIED, as when another desktop takes the input.
      if (n < events.size()) return AutomationError{5, "Access is denied. (os error 5)"};
      return Unit{};
    }

    AutomationStatus try_open_clipboard() override {
      std::lock_guard lock(s_->m);
      ++s_->open_attempts;
      if (s_->clipboard_held_for > 0) {
        --s_->clipboard_held_for;
        return AutomationError{5, "Access is denied. (os error 5)"};
      }
      s_->clipboard_open = true;
      return Unit{};
    }
    AutomationResult<std::u16string> clipboard_text_units() override {
      std::lock_guard lock(s_->m);
      if (!s_->clipboard_open) return AutomationError{1418, "Thread does not have a clipboard open. (os error 1418)"};
      if (s_->clipboard_read_failure) return *s_->clipboard_read_failure;
      if (!s_->clipboard) return AutomationError{0, "The clipboard holds no text."};
      return *s_->clipboard;
    }
    void close_clipboard() override {
      std::lock_guard lock(s_->m);
      ++s_->closes;
      s_->clipboard_open = false;
    }
    std::uint32_t clipboard_sequence_number() override {
      std::lock_guard lock(s_->m);
      return s_->clipboard_sequence;
    }

   private:
    std::optional<AutomationError> client_failure(ClientOp op) {
      auto it = s_->client_failures.find(op);
      if (it == s_->client_failures.end()) return std::nullopt;
      return it->second;
    }

    std::shared_ptr<State> s_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace parlowick::platform::fake
