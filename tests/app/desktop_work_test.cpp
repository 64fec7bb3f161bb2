#include "app/desktop_work.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/command_fixture.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_foreground_events.hpp"
#include "platform/fake/fake_keyboard.hpp"

namespace parlowick::app {
namespace {

using nlohmann::json;
using platform::fake::FakeDesktop;
using parlowick::testing::ProgramFixture;
using Kind = shell::Answer::Kind;
using ::testing::ElementsAre;

// The typing and keep-on-top commands through the dispatcher and the headless shell, on fakes.
struct DesktopCommands : ::testing::Test {
  FakeDesktop desktop;
  platform::fake::FakeClock clock;
  platform::fake::FakeKeyboard keyboard{clock};
  platform::fake::FakeForegroundEvents events{""};
  typing::TypingSlots slots;
  KeepOnTop keeper{desktop};
  std::mutex m;
  std::vector<std::string> started;  // names of the threads asked for (their bodies never run here)
  WindowHandle bar = desktop.add({.pid = 10, .tid = 11, .class_name = "Bar", .title = "Parlowick", .topmost = true});
  WindowHandle editor = desktop.add({.pid = 20, .tid = 21, .class_name = "Notepad", .title = "notes.txt"});

  std::unique_ptr<ProgramFixture> start(shell::NativeHandle::Kind main_kind) {
    desktop.set_current_process(10, 11);
    CommandWork work;
    Lifecycle lifecycle;
    wire_desktop(work, lifecycle,
                 DesktopServices{desktop, keyboard, clock, events, slots, keeper,
                                 [this](const std::string& name, std::function<void()>) {
                                   std::lock_guard lock(m);
                                   started.push_back(name);
                                   return true;
                                 },
                                 shell::NativeHandle::Kind::Win32});
    shell::HeadlessOptions options;
    options.main_handle = shell::NativeHandle{main_kind, bar};
    return std::make_unique<ProgramFixture>(work, std::move(lifecycle), std::move(options));
  }
};

TEST_F(DesktopCommands, CaptureTypeAndKeepOnTop) {
  auto f = start(shell::NativeHandle::Kind::Win32);
  EXPECT_THAT(started, ElementsAre("", "parlowick-topmost"));

  auto a = f->call("capture_typing_target");
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_EQ(a.json, "\"Click into the text box you want to type in, then press Talk.\"");
  a = f->call("type_into_typing_target", json{{"text", "hi"}, {"pressEnter", true}});
  EXPECT_EQ(a.json, "\"The window you were typing in has closed. Nothing was typed.\"");
  a = f->call("return_to_typing_target");
  EXPECT_EQ(a.json, "\"The window you were typing in has closed.\"");

  desktop.set_foreground_now(editor);
  typing::watch_foreground_pass(desktop, slots, 10);
  desktop.set_foreground_now(bar);  // Talk was pressed on the bar
  a = f->call("capture_typing_target");
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, R"({"title":"notes.txt","isClaude":false})");

  a = f->call("type_into_typing_target", json{{"text", "hi"}});  // pressEnter missing: nothing typed
  EXPECT_EQ(a.kind, Kind::Rejected);
  EXPECT_TRUE(keyboard.batches().empty());
  a = f->call("type_into_typing_target", json{{"text", "hi\n"}, {"pressEnter", true}});
  EXPECT_EQ(a.kind, Kind::Json);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(keyboard.batches().size(), 2u);
  EXPECT_EQ(desktop.foreground_window(), editor);

  a = f->call("send_copy_hotkey");
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(keyboard.batches().size(), 3u);

  a = f->call("set_keep_on_top", json{{"enabled", false}});
  EXPECT_EQ(a.json, "null");
  EXPECT_FALSE(desktop.window(bar).topmost);
  a = f->call("set_keep_on_top", json{{"enabled", nullptr}});
  EXPECT_EQ(a.kind, Kind::Rejected);
  a = f->call("keep_on_top_state");
  EXPECT_EQ(a.json, R"({"enabled":false,"topmost":false,"covered":false,"reasserts":0})");
  a = f->call("set_keep_on_top", json{{"enabled", true}});
  a = f->call("keep_on_top_state");
  EXPECT_EQ(a.json, R"({"enabled":true,"topmost":true,"covered":false,"reasserts":1})");
}

TEST_F(DesktopCommands, MainWindowOfAnotherHandleKindIsNotTaken) {
  auto f = start(shell::NativeHandle::Kind::X11);
  EXPECT_THAT(started, ElementsAre(""));
  auto a = f->call("set_keep_on_top", json{{"enabled", false}});
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(desktop.log().empty());
  a = f->call("keep_on_top_state");
  EXPECT_EQ(a.json, R"({"enabled":false,"topmost":false,"covered":false,"reasserts":0})");
}

}  // namespace
}  // namespace parlowick::app
