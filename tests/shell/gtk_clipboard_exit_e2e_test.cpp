// What the real shell leaves on the clipboard when it ends: the text it last wrote goes to the
// desktop's clipboard manager, and without a manager the exit waits for nothing. Each case runs
// the shell as a program of its own (gtk_clipboard_exit_shell), since WebKit runs once per process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "support/wait.hpp"
#include "typing/x11_session.hpp"

// Xlib last: its macros (None, Status, Bool) meet nothing of GoogleTest's then.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using parlowick::testing::Child;
using parlowick::testing::wait_until;

// A text with letters from outside ASCII, as a user's clipboard holds.
const std::string kText = "Grüße aus Köln — 東京 ✓ «read me»";

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Waits for the child's end; its exit code, or none when it did not end within `limit`.
std::optional<int> wait_exit(Child& child, std::chrono::milliseconds limit) {
  int status = 0;
  if (!wait_until([&] { return ::waitpid(child.pid(), &status, WNOHANG) == child.pid(); }, limit)) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The milliseconds the shell reported between its exit request and the end of its run.
std::optional<long> exit_took(const std::string& said) {
  const auto at = said.find("exit took ");
  if (at == std::string::npos) return std::nullopt;
  return std::stol(said.substr(at + 10));
}

bool manager_running() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const bool owned = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False)) != None;
  XCloseDisplay(d);
  return owned;
}

// The clipboard's text as another client reads it; none when nobody holds text.
std::optional<std::string> read_clipboard() {
  Child reader({CLIPBOARD_PEER, "--read"});
  const auto code = wait_exit(reader, 5s);
  if (code != 0) return std::nullopt;
  return reader.output();
}

// A clipboard manager of the test's own, ready to be asked.
struct Manager {
  Manager() : child({CLIPBOARD_MANAGER}) { ready = child.wait_for_output("ready\n"); }
  // Whether it was asked to save and took exactly `text`, byte for byte.
  bool saved(const std::string& text) {
    child.wait_for_output("saved ", 5s);
    return child.output().find("saved " + hex(text) + "\n") != std::string::npos;
  }
  Child child;
  bool ready = false;
};

TEST(ClipboardAtExit, ClosingTheLastWindowHandsTheTextToTheManager) {
  Manager manager;
  ASSERT_TRUE(manager.ready) << manager.child.output();

  Child shell({EXIT_SHELL, "close", kText});
  const auto code = wait_exit(shell, 90s);
  ASSERT_TRUE(code.has_value()) << "the shell did not end";
  EXPECT_EQ(*code, 0) << shell.output();
  EXPECT_NE(shell.output().find("written\n"), std::string::npos) << shell.output();

  EXPECT_TRUE(manager.saved(kText)) << manager.child.output();
  // And the text is still there for the next paste, with the shell gone.
  EXPECT_EQ(read_clipboard(), kText);
}

// The session ending, kill and Ctrl+C in a terminal end the program as its own exit does.
TEST(ClipboardAtExit, ATerminationRequestStillHandsTheTextToTheManager) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Manager manager;
    ASSERT_TRUE(manager.ready) << manager.child.output();

    Child shell({EXIT_SHELL, "wait", kText});
    ASSERT_TRUE(shell.wait_for_output("written\n", 60s)) << shell.output();
    ASSERT_EQ(::kill(shell.pid(), signal), 0);
    const auto code = wait_exit(shell, 30s);
    ASSERT_TRUE(code.has_value()) << "the shell did not end";
    EXPECT_EQ(*code, 0) << shell.output();
    EXPECT_TRUE(manager.saved(kText)) << manager.child.output();
  }
}

TEST(ClipboardAtExit, WithNoManagerTheExitWaitsForNothing) {
  // A manager of an earlier case is gone once the server has seen its connection close.
  ASSERT_TRUE(wait_until([] { return !manager_running(); }, 5s)) << "a clipboard manager runs on this display";
  Child shell({EXIT_SHELL, "close", kText});
  const auto code = wait_exit(shell, 90s);
  ASSERT_TRUE(code.has_value()) << "the shell did not end";
  EXPECT_EQ(*code, 0) << shell.output();
  const auto took = exit_took(shell.output());
  ASSERT_TRUE(took.has_value()) << shell.output();
  // A wait for an answer that never comes would take GTK's ten seconds.
  EXPECT_LT(*took, 5000);
}

}  // namespace
