// The typing and keep-on-top commands through the program's table, the dispatcher and the headless
// shell, on fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/fake_parts.hpp"
#include "typing/keystrokes.hpp"

namespace parlowick::app {
namespace {

using nlohmann::json;
using parlowick::testing::ProgramFixture;
using platform::fake::FakeDesktop;
using Kind = shell::Answer::Kind;
using ::testing::ElementsAre;

struct DesktopCommands : ::testing::Test {
  parlowick::testing::FakeParts fakes;
  FakeDesktop& desktop = fakes.desktop;
  platform::fake::FakeKeyboard& keyboard = fakes.keyboard;
  typing::TypingSlots& slots = fakes.slots;
  std::vector<std::string>& started = fakes.started;
  WindowHandle bar = desktop.add({.pid = 10, .tid = 11, .class_name = "Bar", .title = "Parlowick", .topmost = true});
  WindowHandle editor = desktop.add({.pid = 20, .tid = 21, .class_name = "Notepad", .title = "notes.txt"});

  std::unique_ptr<ProgramFixture> start(shell::NativeHandle::Kind main_kind) {
    desktop.set_current_process(10, 11);
    const ProgramParts parts = fakes.parts();
    shell::HeadlessOptions options;
    options.main_handle = shell::NativeHandle{main_kind, bar};
    return std::make_unique<ProgramFixture>(program_commands(parts), program_lifecycle(parts), std::move(options));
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
