#pragma once
// App windows with a message box, for the tests of placing, clearing and sending a draft: each
// window's box is tagged "box", its handle is kept, and the calls run on a fake clock.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chat_app_fixture.hpp"
#include "companion/drafts.hpp"
#include "platform/fake/fake_clock.hpp"

namespace parlowick::companion {

// A fake clock that runs a step of the test after each sleep: an app that changes while the call
// waits.
class SteppedClock final : public platform::Clock {
 public:
  platform::TimePoint now() override { return inner.now(); }
  void sleep_for(platform::Duration d) override {
    inner.sleep_for(d);
    if (after_sleep) after_sleep();
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, platform::TimePoint t) override {
    inner.wait_until(lock, cv, t);
  }
  std::chrono::milliseconds elapsed() { return std::chrono::duration_cast<std::chrono::milliseconds>(inner.elapsed()); }
  std::vector<platform::Duration> sleeps() { return inner.sleeps(); }

  platform::fake::FakeClock inner;
  std::function<void()> after_sleep;
};

class DraftTest : public ChatAppTest {
 protected:
  using FakeNode = platform::fake::FakeNode;

  ChatAppSeams seams() { return {uia, screen, log, clock}; }

  // A message box holding `value`, tagged "box".
  static FakeNode box(FakeNode n, std::string value = "") {
    return std::move(n).id("box").with_value(std::move(value));
  }

  FakeNode claude(std::vector<FakeNode> more = {}, FakeNode prompt = box(platform::fake::group("Prompt"))) {
    return app(platform::fake::window("Claude"), kClaudeExe, std::move(prompt), std::move(more));
  }
  FakeNode chatgpt(const std::string& mode, std::vector<FakeNode> more = {},
                   FakeNode message_box = box(platform::fake::edit("Message ChatGPT").cls("ProseMirror"))) {
    more.insert(more.begin(), platform::fake::button("Switch mode, current mode: " + mode).id("switch"));
    return app(platform::fake::window("ChatGPT"), kChatGptExe, std::move(message_box), std::move(more));
  }
  FakeNode codex(std::vector<FakeNode> more = {}) {
    return chatgpt("Codex", std::move(more), box(platform::fake::edit("Do anything").cls("ProseMirror")));
  }
  FakeNode antigravity(std::vector<FakeNode> more = {},
                       FakeNode prompt = box(platform::fake::edit("Ask").cls("prompt-input"))) {
    return app(platform::fake::window("main.py - Antigravity IDE"), kAntigravityExe, std::move(prompt),
               std::move(more));
  }
  FakeNode focused(std::vector<FakeNode> more = {}, FakeNode text_box = box(platform::fake::edit("Text"))) {
    FakeNode w = app(platform::fake::window("Notes"), kNotepadExe, std::move(text_box), std::move(more));
    screen.set_foreground_now(last_window);
    return w;
  }
  // A window of the tree by kind, for tables of cases.
  FakeNode app_of(TargetKind kind, std::vector<FakeNode> more = {}) {
    switch (kind) {
      case TargetKind::Claude:
        return claude(std::move(more));
      case TargetKind::Codex:
        return codex(std::move(more));
      case TargetKind::ChatGpt:
        return chatgpt("ChatGPT", std::move(more));
      case TargetKind::Antigravity:
        return antigravity(std::move(more));
      case TargetKind::Focused:
        break;
    }
    return focused(std::move(more));
  }
  // The target argument that picks the kind.
  static std::string target_of(TargetKind kind) {
    static const char* const names[] = {"claude", "codex", "chatgpt", "antigravity", "focused"};
    return names[static_cast<int>(kind)];
  }

  // Puts the last window made in front.
  void bring_last_to_front() { screen.set_foreground_now(last_window); }

  SteppedClock clock;
  platform::WindowHandle last_window = 0;

 private:
  FakeNode app(FakeNode w, const char* path, FakeNode message_box, std::vector<FakeNode> more) {
    last_window = process_window(path);
    std::vector<FakeNode> kids;
    kids.push_back(std::move(message_box));
    for (FakeNode& m : more) kids.push_back(std::move(m));
    return std::move(w).hwnd(last_window).with(std::move(kids));
  }
};

}  // namespace parlowick::companion
