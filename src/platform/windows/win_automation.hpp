#pragma once
// UI Automation on Windows: a COM client of CUIAutomation, and the Win32 key input and clipboard
// reads that go with it.

#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/automation.hpp"

namespace parlowick::platform::win {

// An AutomationError from an HRESULT, with the system's description of it.
AutomationError hresult_error(HRESULT hr);
// An AutomationError from a Win32 error code (as HRESULT_FROM_WIN32).
AutomationError win32_error(DWORD code);

// The UTF-16 units of a clipboard text of `bytes` bytes: up to its first NUL, never past its end.
std::u16string text_units(const void* data, std::size_t bytes);

// The client's key input and clipboard, which need no COM: SendInput with VkKeyScanW's keys, and
// the clipboard opened for the thread's active window (or the desktop window).
class Win32KeysAndClipboard : public AutomationClient {
 public:
  std::uint16_t letter_key(char16_t letter) override;
  AutomationStatus send_keys(std::span<const KeyEvent> events) override;
  AutomationStatus try_open_clipboard() override;
  AutomationResult<std::u16string> clipboard_text_units() override;
  void close_clipboard() override;
  std::uint32_t clipboard_sequence_number() override;
};

// Starts a CUIAutomation client on the calling thread: COM for the multithreaded apartment first,
// then without initialising COM (a thread that COM already runs in another apartment).
class WinAutomation final : public Automation {
 public:
  std::unique_ptr<AutomationClient> start() override;
};

}  // namespace parlowick::platform::win
