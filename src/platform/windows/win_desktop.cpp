#include "platform/windows/win_desktop.hpp"

#include <windows.h>

#include <chrono>
#include <vector>

#include "platform/windows/win_buffer.hpp"
#include "util/text.hpp"

namespace parlowick::platform {
namespace win {
namespace {

// Re-assertions never move, resize or activate the bar, and never wait for its thread:
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS (0x4213).
constexpr UINT kTopmostFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS;
static_assert(kTopmostFlags == 0x4213);

constexpr int kTitleUnits = 512;
constexpr int kClassUnits = 128;

HWND hwnd(WindowHandle h) { return reinterpret_cast<HWND>(h); }
WindowHandle handle(HWND h) { return reinterpret_cast<WindowHandle>(h); }

// UTF-16 from Windows to UTF-8, each unpaired surrogate becoming U+FFFD.
std::string to_utf8(const wchar_t* units, std::size_t count) {
  std::u16string copy(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) copy[i] = static_cast<char16_t>(units[i]);
  return text::utf16_to_utf8(copy);
}

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<WindowHandle>*>(param)->push_back(handle(window));
  return TRUE;
}

}  // namespace

WindowHandle WinDesktop::foreground_window() { return handle(GetForegroundWindow()); }

ProcessId WinDesktop::window_process_id(WindowHandle window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd(window), &pid);
  return pid;
}

ThreadId WinDesktop::window_thread_id(WindowHandle window) { return GetWindowThreadProcessId(hwnd(window), nullptr); }

std::string WinDesktop::class_name(WindowHandle window) {
  wchar_t buffer[kClassUnits] = {};
  const int n = GetClassNameW(hwnd(window), buffer, kClassUnits);
  return n > 0 ? to_utf8(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string WinDesktop::title(WindowHandle window) {
  wchar_t buffer[kTitleUnits] = {};
  const int n = GetWindowTextW(hwnd(window), buffer, kTitleUnits);
  return n > 0 ? to_utf8(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool WinDesktop::is_window(WindowHandle window) { return IsWindow(hwnd(window)) != FALSE; }
bool WinDesktop::is_visible(WindowHandle window) { return IsWindowVisible(hwnd(window)) != FALSE; }
bool WinDesktop::is_minimised(WindowHandle window) { return IsIconic(hwnd(window)) != FALSE; }
void WinDesktop::restore(WindowHandle window) { ShowWindow(hwnd(window), SW_RESTORE); }
bool WinDesktop::set_foreground(WindowHandle window) { return SetForegroundWindow(hwnd(window)) != FALSE; }
bool WinDesktop::bring_to_top(WindowHandle window) { return BringWindowToTop(hwnd(window)) != FALSE; }

bool WinDesktop::attach_thread_input(ThreadId from, ThreadId to, bool attach) {
  return AttachThreadInput(static_cast<DWORD>(from), static_cast<DWORD>(to), attach ? TRUE : FALSE) != FALSE;
}

bool WinDesktop::set_topmost(WindowHandle window, bool topmost) {
  return SetWindowPos(hwnd(window), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, kTopmostFlags) != FALSE;
}

bool WinDesktop::has_topmost_style(WindowHandle window) {
  return (GetWindowLongPtrW(hwnd(window), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

WindowHandle WinDesktop::window_above(WindowHandle window) { return handle(GetWindow(hwnd(window), GW_HWNDPREV)); }

std::vector<WindowHandle> WinDesktop::top_level_windows() {
  std::vector<WindowHandle> out;
  EnumWindows(&collect_window, reinterpret_cast<LPARAM>(&out));
  return out;
}

ProcessId WinDesktop::current_process_id() { return GetCurrentProcessId(); }
ThreadId WinDesktop::current_thread_id() { return GetCurrentThreadId(); }

std::optional<std::string> WinDesktop::process_image_path(ProcessId pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr || process == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto path = read_growing([process](wchar_t* buffer, DWORD size) {
    DWORD written = size;
    if (QueryFullProcessImageNameW(process, 0, buffer, &written)) return Filled::fits(written);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? Filled::too_small(0) : Filled::failed();
  });
  CloseHandle(process);  // a failed close changes nothing for the answer
  if (!path) return std::nullopt;
  return to_utf8(path->data(), path->size());
}

namespace {

// What a token says of its integrity level.
struct Integrity {
  enum class Reading { Read, Denied, Unknown };
  Reading reading = Reading::Unknown;
  DWORD level = 0;  // the mandatory label's last sub-authority (SECURITY_MANDATORY_*_RID)
};

Integrity token_integrity(HANDLE process) {
  Integrity out;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    if (GetLastError() == ERROR_ACCESS_DENIED) out.reading = Integrity::Reading::Denied;
    return out;
  }
  DWORD bytes = 0;
  (void)GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &bytes);
  // Aligned for the label and the SID it points into.
  std::vector<std::uint64_t> buffer((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  const BOOL ok = bytes != 0 && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), bytes, &bytes);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!ok) {
    if (error == ERROR_ACCESS_DENIED) out.reading = Integrity::Reading::Denied;
    return out;
  }
  const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  if (sid == nullptr || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return out;
  out.level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1U);
  out.reading = Integrity::Reading::Read;
  return out;
}

}  // namespace

std::optional<std::uint32_t> process_integrity_level(ProcessId pid) {
  HANDLE process =
      pid == GetCurrentProcessId() ? GetCurrentProcess() : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  const Integrity integrity = token_integrity(process);
  if (pid != GetCurrentProcessId()) CloseHandle(process);
  if (integrity.reading != Integrity::Reading::Read) return std::nullopt;
  return integrity.level;
}

// The system keeps a program from sending input to one of a higher integrity level and says
// nothing about it (SendInput still counts every event as taken). Our own user may always query
// a program at our level or below, so a refusal means a higher level in practice (else a program
// of another user, rare, where a refusal said aloud costs less than dictated text silently lost);
// any other failure (the process ended) is no answer, and the typing goes on as before.
bool WinDesktop::is_window_elevated_above_us(WindowHandle window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd(window), &pid);
  if (pid == 0 || pid == GetCurrentProcessId()) return false;
  const Integrity own = token_integrity(GetCurrentProcess());
  if (own.reading != Integrity::Reading::Read) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const Integrity theirs = token_integrity(process);
  CloseHandle(process);
  switch (theirs.reading) {
    case Integrity::Reading::Read:
      return theirs.level > own.level;
    case Integrity::Reading::Denied:
      return true;
    case Integrity::Reading::Unknown:
      break;
  }
  return false;
}

std::size_t send_input(std::span<const KeyEvent> events) {
  if (events.empty()) return 0;
  std::vector<INPUT> inputs(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    INPUT& in = inputs[i];
    in.type = INPUT_KEYBOARD;
    in.ki.time = 0;
    in.ki.dwExtraInfo = 0;
    if (events[i].kind == KeyEvent::Kind::Unicode) {
      in.ki.wVk = 0;
      in.ki.wScan = events[i].code;
      in.ki.dwFlags = KEYEVENTF_UNICODE | (events[i].up ? KEYEVENTF_KEYUP : 0);
    } else {
      in.ki.wVk = events[i].code;
      in.ki.wScan = 0;
      in.ki.dwFlags = events[i].up ? KEYEVENTF_KEYUP : 0;
    }
  }
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::size_t WinKeyboard::send(std::span<const KeyEvent> events) { return send_input(events); }

bool WinKeyboard::is_key_held(std::uint16_t virtual_key) {
  return (static_cast<std::uint16_t>(GetAsyncKeyState(virtual_key)) & 0x8000U) != 0;
}

bool WinKeyboard::any_key_held() {
  // The virtual keys below 0x08 are the mouse buttons (and one unassigned code).
  for (int key = 0x08; key <= 0xFE; ++key) {
    if (is_key_held(static_cast<std::uint16_t>(key))) return true;
  }
  return false;
}

namespace {

// The hook callback has no user pointer: the watcher thread's handler lives here.
thread_local const std::function<void()>* t_on_shown = nullptr;

void CALLBACK on_win_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  if (t_on_shown != nullptr) (*t_on_shown)();
}

}  // namespace

void WinForegroundEvents::run(Duration period, const std::function<void()>& on_shown,
                              const std::function<void()>& on_tick) {
  t_on_shown = &on_shown;
  constexpr DWORD kFlags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
  (void)SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, &on_win_event, 0, 0, kFlags);
  (void)SetWinEventHook(EVENT_SYSTEM_MINIMIZEEND, EVENT_SYSTEM_MINIMIZEEND, nullptr, &on_win_event, 0, 0, kFlags);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(period).count();
  (void)SetTimer(nullptr, 0, static_cast<UINT>(ms), nullptr);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
      on_tick();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  t_on_shown = nullptr;
}

}  // namespace win

}  // namespace parlowick::platform
