#include "app/program.hpp"

#include <gtest/gtest.h>

#include "app/command_fixture.hpp"

namespace parlowick::app {
namespace {

using parlowick::testing::ProgramFixture;
using parlowick::testing::Recorder;
using shell::WindowEvent;

shell::HeadlessOptions two_windows() {
  shell::HeadlessOptions options;
  options.windows = {"main", "update"};
  return options;
}

TEST(MainWindowDestroyed, ClosesTheUpdateWindowWithACloseRequest) {
  ProgramFixture f(std::vector<Command>{}, {}, two_windows());
  f.shell.destroy_window("main");
  EXPECT_EQ(f.shell.close_requests(), std::vector<std::string>{"update"});
  // The close request runs its course: "update" goes, the last window gone ends the program.
  EXPECT_EQ(f.shell.join(), 0);
  EXPECT_EQ(f.shell.window("update"), nullptr);
}

TEST(MainWindowDestroyed, WithoutUpdateWindowNothingElseHappens) {
  ProgramFixture f(std::vector<Command>{});
  f.shell.destroy_window("main");
  EXPECT_TRUE(f.shell.close_requests().empty());
}

TEST(MainWindowDestroyed, UpdateWindowGoingAloneLeavesMainAlone) {
  ProgramFixture f(std::vector<Command>{}, {}, two_windows());
  f.shell.destroy_window("update");
  EXPECT_TRUE(f.shell.close_requests().empty());
  EXPECT_NE(f.shell.window("main"), nullptr);
}

// Only the destroyed event of the window labelled exactly "main" counts.
TEST(MainWindowDestroyed, OtherEventsAndLabelsAreIgnored) {
  shell::HeadlessOptions options;
  options.windows = {"main", "mainx", "Main", "update"};
  ProgramFixture f(std::vector<Command>{}, {}, options);
  f.shell.run_on_loop([&] {
    for (auto event : {WindowEvent::Moved, WindowEvent::Resized, WindowEvent::Focused, WindowEvent::Blurred,
                       WindowEvent::CloseRequested, WindowEvent::ScaleFactorChanged}) {
      close_update_window_on_main_destroyed(f.shell, *f.shell.window("main"), event);
    }
  });
  f.shell.destroy_window("mainx");
  f.shell.destroy_window("Main");
  EXPECT_TRUE(f.shell.close_requests().empty());
  f.shell.destroy_window("main");
  EXPECT_EQ(f.shell.close_requests(), std::vector<std::string>{"update"});
}

TEST(Setup, StartsTheWatchersInOrderAndMakesMainAlwaysOnTop) {
  Recorder recorder;
  Lifecycle lifecycle;
  lifecycle.start_foreground_watcher = [&] {
    recorder.add("foreground watcher");
    return true;
  };
  lifecycle.start_topmost_keeper = [&](shell::NativeHandle handle) {
    recorder.add("topmost keeper " + std::to_string(handle.value));
  };
  shell::HeadlessOptions options;
  options.main_handle = shell::NativeHandle{shell::NativeHandle::Kind::Win32, 0x1234};
  ProgramFixture f(std::vector<Command>{}, lifecycle, options);
  EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"foreground watcher", "topmost keeper 4660"}));
  EXPECT_TRUE(f.shell.always_on_top("main"));
}

TEST(Setup, WithoutANativeHandleNoKeeperStartsAndCommandsStillAnswer) {
  Recorder recorder;
  Lifecycle lifecycle;
  lifecycle.start_topmost_keeper = [&](shell::NativeHandle) { recorder.add("keeper"); };
  std::vector<Command> table;
  table.push_back(commands::inline_command("keep_on_top_state", {}, [] {
    return KeepOnTopState{true, false, false, 0};
  }));
  ProgramFixture f(std::move(table), lifecycle);
  EXPECT_TRUE(recorder.entries().empty());
  EXPECT_EQ(f.call("keep_on_top_state").json, R"({"enabled":true,"topmost":false,"covered":false,"reasserts":0})");
}

TEST(Exit, ShutsTheDictationHelperDownOnce) {
  Recorder recorder;
  Lifecycle lifecycle;
  lifecycle.shutdown_dictation_helper = [&] { recorder.add("helper shut down"); };
  {
    ProgramFixture f(std::vector<Command>{}, lifecycle);
    f.shell.destroy_window("main");  // the last window: the shell exits
    EXPECT_EQ(f.shell.join(), 0);
  }
  EXPECT_EQ(recorder.entries(), std::vector<std::string>{"helper shut down"});
}

// The process ends without destructors right after the loop: typing must be stopped and the keyboard
// given back before anything else, the engines ended after the helper.
TEST(Exit, EndsTypingThenTheHelperThenTheSpeechEngines) {
  Recorder recorder;
  Lifecycle lifecycle;
  lifecycle.shutdown_keyboard = [&] { recorder.add("keyboard"); };
  lifecycle.shutdown_dictation_helper = [&] { recorder.add("helper"); };
  lifecycle.shutdown_speech_engine = [&] { recorder.add("speech"); };
  {
    ProgramFixture f(std::vector<Command>{}, lifecycle);
    f.shell.destroy_window("main");
    EXPECT_EQ(f.shell.join(), 0);
  }
  EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"keyboard", "helper", "speech"}));
}

#ifndef _WIN32
TEST(SetupDeathTest, ForegroundWatcherThatCannotStartEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime runtime(1);
        Lifecycle lifecycle;
        lifecycle.start_foreground_watcher = [] { return false; };
        Program program(runtime, std::vector<Command>{}, lifecycle);
        shell::HeadlessShell shell({});
        shell.run(program.hooks());
      },
      ::testing::ExitedWithCode(101), "foreground watcher");
}
#endif

}  // namespace
}  // namespace parlowick::app
