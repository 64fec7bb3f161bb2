#pragma once
// A shell's windows by label, and what follows when one goes: the same for every backend.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"

namespace parlowick::shell {

class WindowRegistry {
 public:
  WindowRegistry(App& app, const Hooks& hooks, Bridge& bridge) : app_(app), hooks_(hooks), bridge_(bridge) {}

  // Fails when a window with this label exists. Any thread.
  Status add(std::shared_ptr<PageWindow> window);
  std::shared_ptr<PageWindow> find(std::string_view label) const;
  std::vector<std::shared_ptr<PageWindow>> all() const;

  // Loop thread: the window is gone, and the backend has let go of its native parts. Its page
  // leaves the bridge; unless the shell is quitting, the program hears of it, and with no window
  // left the shell asks to exit, which the program never refuses.
  void destroyed(const PageWindow& window, bool quitting);

 private:
  App& app_;
  const Hooks& hooks_;
  Bridge& bridge_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<PageWindow>, std::less<>> windows_;
};

}  // namespace parlowick::shell
