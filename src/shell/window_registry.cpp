#include "shell/window_registry.hpp"

namespace parlowick::shell {

Status WindowRegistry::add(std::shared_ptr<PageWindow> window) {
  std::lock_guard lock(mutex_);
  const std::string label = window->label();
  if (!windows_.emplace(label, std::move(window)).second) {
    return fail("a window with label `" + label + "` already exists");
  }
  return ok();
}

std::shared_ptr<PageWindow> WindowRegistry::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<PageWindow>> WindowRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<PageWindow>> windows;
  for (const auto& [label, window] : windows_) windows.push_back(window);
  return windows;
}

void WindowRegistry::destroyed(const PageWindow& window, bool quitting) {
  std::shared_ptr<PageWindow> held;  // alive while the program hears of it
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window.label());
    if (it == windows_.end() || it->second.get() != &window) return;
    held = std::move(it->second);
    windows_.erase(it);
    last = windows_.empty();
  }
  bridge_.remove_window(held->label());
  if (quitting) return;
  if (hooks_.window_event) hooks_.window_event(*held, WindowEvent::Destroyed);
  if (last) {
    if (hooks_.run_event) hooks_.run_event(app_, RunEvent::ExitRequested);
    app_.exit(0);
  }
}

}  // namespace parlowick::shell
