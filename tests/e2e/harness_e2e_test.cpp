// The harness on the real program: WebKitWebDriver starts a private copy, a session opens on its
// window "main", scripts run in the page, a command goes through the real bridge and back, a
// screenshot is saved, and ending the session ends the program and the driver.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e/bar_session.hpp"

namespace parlowick::e2e {
namespace {

TEST(HarnessE2E, DrivesTheRealProgramAndEndsIt) {
  Watchdog watchdog(90s);
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  ProgramCopy copy("harness");
  BarSession bar(copy, &watchdog);
  ASSERT_TRUE(bar.wait_for_page()) << "the page never came up with its bridge";
  const auto pid = bar.program_pid();
  ASSERT_TRUE(pid) << "the driver started no copy of the program";

  // The session drives the program's own page in window "main".
  const auto where = bar.driver().execute("return [location.origin, window.__PARLOWICK__.label];");
  EXPECT_EQ(where, nlohmann::json::array({"parlowick://localhost", "main"}));
  EXPECT_EQ(bar.driver().execute("return arguments[0] + arguments[1];", {2, 3}), 5);
  EXPECT_EQ(bar.driver().execute_async("const done = arguments[0]; setTimeout(() => done('later'), 50);"), "later");

  // A native command through the real bridge; an unknown one is refused by name.
  const auto state = bar.invoke("keep_on_top_state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_TRUE(state["ok"].is_object()) << state.dump();
  EXPECT_EQ(bar.invoke("no_such_command"), (nlohmann::json{{"error", "Command no_such_command not found"}}));

  // The page's elements are reachable, and the picture is a PNG.
  EXPECT_TRUE(bar.driver().find("body"));
  EXPECT_FALSE(bar.driver().find("#no-such-element-here"));
  const std::string png = bar.driver().screenshot();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  bar.screenshot("e2e-harness-page");

  EXPECT_TRUE(bar.end()) << "the program outlived its session";
}

}  // namespace
}  // namespace parlowick::e2e
