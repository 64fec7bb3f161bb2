#pragma once
// Which window dictated text goes into: the foreground watcher remembers the last window of another
// program that was in front, and the capture makes it the typing target.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "typing/records.hpp"
#include "util/result.hpp"

namespace parlowick::typing {

using platform::Desktop;
using platform::ProcessId;
using platform::WindowHandle;

inline constexpr std::string_view kNoTargetText = "Click into the text box you want to type in, then press Talk.";
inline constexpr std::string_view kUnnamedWindow = "the window you were using";
// Titles are read as Windows reads them into a 512-unit buffer: at most 511 UTF-16 units.
inline constexpr std::size_t kTitleMaxUnits = 511;
inline constexpr auto kForegroundPollInterval = platform::milliseconds(120);

// The two process-wide handles. Each is one atomic word; a stored handle may have gone stale, so every
// reader checks it again before use.
struct TypingSlots {
  std::atomic<WindowHandle> last_foreground{0};
  std::atomic<WindowHandle> typing_target{0};
};

// The desktop and taskbar windows, which never count as the window the user was using.
bool is_shell_window_class(std::string_view class_name);

// The window's title cut to 511 UTF-16 units; a surrogate pair cut in half leaves U+FFFD.
std::string read_title(Desktop& desktop, WindowHandle window);

// The full image path of the process that owns the window; none when any step fails.
std::optional<std::string> window_process_path(Desktop& desktop, WindowHandle window);
// The same for the window in front; none when no window is in front.
std::optional<std::string> foreground_process_path(Desktop& desktop);

// A Claude desktop app executable installed from the Store: the file itself is named claude.exe and
// lies under a WindowsApps folder (any letter case).
bool is_claude_image_path(std::string_view path);
bool is_claude_window(Desktop& desktop, WindowHandle window);

// One pass of the foreground watcher.
void watch_foreground_pass(Desktop& desktop, TypingSlots& slots, ProcessId own_pid);
// The watcher's body: a pass at once and then every 120 ms, for good.
[[noreturn]] void watch_foreground_window(Desktop& desktop, platform::Clock& clock, TypingSlots& slots,
                                          ProcessId own_pid);
// Starts the watcher through `start_thread` (a detached, unnamed thread in the program); false when
// the thread cannot start.
using StartThread = std::function<bool(std::function<void()>)>;
bool start_foreground_watcher(Desktop& desktop, platform::Clock& clock, TypingSlots& slots,
                              const StartThread& start_thread);

Result<TypingTarget> capture_typing_target(Desktop& desktop, TypingSlots& slots);

}  // namespace parlowick::typing
