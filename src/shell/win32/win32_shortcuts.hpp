#pragma once
// System-wide keys for the page through RegisterHotKey. Windows tells only of the press; the
// release is found by watching the key on a short timer until it is up. Loop thread.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/accelerator.hpp"
#include "shell/bridge.hpp"

namespace parlowick::shell::win32 {

// The virtual key of an accelerator's key name (accelerator.hpp), if Windows has one.
std::optional<UINT> virtual_key_of(const std::string& keysym);

class Win32Shortcuts final : public GlobalShortcuts {
 public:
  using Notify = std::function<void(const std::string& label, const std::string& shortcut, bool pressed)>;
  // `target` receives WM_HOTKEY and the release timer's WM_TIMER; its window procedure hands them
  // to on_hotkey and on_timer.
  Win32Shortcuts(HWND target, Notify notify);
  ~Win32Shortcuts() override;
  Win32Shortcuts(const Win32Shortcuts&) = delete;
  Win32Shortcuts& operator=(const Win32Shortcuts&) = delete;

  Status add(const std::string& label, const std::string& text) override;
  Status remove(const std::string& text) override;
  void remove_all() override;
  void remove_window(const std::string& label) override;
  Result<bool> contains(const std::string& text) const override;

  void on_hotkey(int id);
  void on_timer();
  static constexpr UINT_PTR kReleaseTimer = 0x5057;

 private:
  struct Entry {
    int id;
    std::string label;
    std::string text;
    Accelerator accelerator;
    UINT vk;
    bool down = false;
  };
  void drop(const Entry& entry);

  HWND target_;
  Notify notify_;
  std::vector<Entry> entries_;
  int next_id_ = 1;
  bool timing_ = false;
};

}  // namespace parlowick::shell::win32
