#pragma once
// System-wide keys for the page: passive key grabs on the X root window, with press and release
// notices. Lives on the GTK loop thread.

#include <functional>
#include <string>
#include <vector>

#include "shell/accelerator.hpp"
#include "shell/bridge.hpp"
#include "util/result.hpp"

namespace parlowick::shell {

class X11Shortcuts final : public GlobalShortcuts {
 public:
  // `notify(label, shortcut text, pressed)` runs on the loop thread.
  using Notify = std::function<void(const std::string& label, const std::string& shortcut, bool pressed)>;
  explicit X11Shortcuts(Notify notify);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Status add(const std::string& label, const std::string& text) override;
  Status remove(const std::string& text) override;
  void remove_all() override;
  void remove_window(const std::string& label) override;
  Result<bool> contains(const std::string& text) const override;

 private:
  struct Entry {
    std::string label;
    std::string text;
    Accelerator accelerator;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    bool down = false;
  };
  void ungrab(const Entry& entry);
  static int filter(void* xevent, void* event, void* self);
  void on_key(unsigned keycode, unsigned state, bool press);

  Notify notify_;
  std::vector<Entry> entries_;
  bool filtering_ = false;
};

}  // namespace parlowick::shell
