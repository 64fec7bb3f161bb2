#pragma once
// The world of one chat-app command call in memory: a fake element tree, a fake desktop that owns
// the windows' processes and the window in front, and a debug log that keeps its lines.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "companion/chat_app_call.hpp"
#include "platform/fake/fake_automation.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "recording_debug_log.hpp"
#include "util/platform_text.hpp"

namespace parlowick::companion {

inline constexpr const char* kClaudeExe = R"(C:\Program Files\WindowsApps\Claude_1.0_x64\app\claude.exe)";
inline constexpr const char* kChatGptExe = R"(C:\Program Files\WindowsApps\OpenAI.ChatGPT_1.0_x64\app\ChatGPT.exe)";
inline constexpr const char* kAntigravityExe = R"(C:\Users\me\AppData\Local\Programs\Antigravity\Antigravity.exe)";
inline constexpr const char* kNotepadExe = R"(C:\Windows\notepad.exe)";

// The automation client's start failure, as each platform's program words it.
inline const std::string kStartFailure(
    util::PlatformText{"Windows accessibility could not start.", "Parlowick can't reach chat apps on Linux."}.here());

class ChatAppTest : public ::testing::Test {
 protected:
  // A desktop window whose process runs the program at `path` (none: its path cannot be read); its
  // handle goes into the element tree with .hwnd().
  platform::WindowHandle process_window(std::optional<std::string> path) {
    const platform::ProcessId pid = next_pid_++;
    screen.set_process_path(pid, std::move(path));
    return screen.add({.pid = pid, .tid = pid});
  }
  // Starts a fresh client over the tree.
  void use(platform::fake::FakeNode tree) {
    uia.set_tree(std::move(tree));
    client = uia.start();
  }
  ChatAppCall call() { return {*client, screen, log}; }

  platform::fake::FakeAutomation uia;
  platform::fake::FakeDesktop screen;
  RecordingDebugLog log;
  std::unique_ptr<platform::AutomationClient> client = uia.start();

 private:
  platform::ProcessId next_pid_ = 100;
};

}  // namespace parlowick::companion
