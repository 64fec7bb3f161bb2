// The bar with its settings open on a laptop's screen: a private display of this program's own,
// 1280 × 800 or the size it is given (the shared test display is larger), with openbox; the bar is
// moved near the bottom as a user would leave it, then ⚙ opened and closed through the page.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"

// After the rest: Xlib's macros would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parlowick::e2e {
namespace {

using nlohmann::json;

// 1280 × 800 unless PARLOWICK_E2E_SCREEN names another size ("1366x768").
struct ScreenSize {
  int width = 1280, height = 800;
};
ScreenSize screen_size() {
  ScreenSize size;
  if (const char* want = std::getenv("PARLOWICK_E2E_SCREEN")) {
    int w = 0, h = 0;
    if (std::sscanf(want, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) size = {w, h};
  }
  return size;
}
constexpr int kMargin = 16;  // the page keeps this much of the work area free

// The display every test of this program runs on, started before the first test needs one.
class SmallScreen : public ::testing::Environment {
 public:
  void SetUp() override {
    const ScreenSize screen = screen_size();
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    xvfb_ = std::make_unique<testing::Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen",
                                                                      "0", size, "-nolisten", "tcp", "-noreset"});
    if (!xvfb_->wait_for_output("\n", 10s)) return;
    std::string number = xvfb_->output();
    number.erase(number.find_last_not_of("\r\n") + 1);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("XAUTHORITY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<testing::Child> xvfb_;
};
[[maybe_unused]] ::testing::Environment* const kSmallScreen = ::testing::AddGlobalTestEnvironment(new SmallScreen);

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int bottom() const { return y + height; }
};

// The X side: the program's top-level window, found by its process, and the root's work area.
class XDesk {
 public:
  XDesk() : d_(XOpenDisplay(nullptr)) {}
  ~XDesk() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  XDesk(const XDesk&) = delete;
  XDesk& operator=(const XDesk&) = delete;
  bool ok() const { return d_ != nullptr; }

  std::vector<unsigned long> cardinals(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  Window window_of(pid_t pid) {
    for (const unsigned long w : cardinals(DefaultRootWindow(d_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto owner = cardinals(w, "_NET_WM_PID", XA_CARDINAL);
      if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid)) return w;
    }
    return 0;
  }

  Box box(Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d_, w, &a) == 0) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  Box work_area() {
    const auto area = cardinals(DefaultRootWindow(d_), "_NET_WORKAREA", XA_CARDINAL);
    if (area.size() < 4) return {0, 0, screen_size().width, screen_size().height};
    return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]), static_cast<int>(area[3])};
  }

  void move(Window w, int x, int y) {
    XMoveWindow(d_, w, x, y);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

class FitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << desktop_.error();
    ASSERT_TRUE(screen_.ok());
  }

  Watchdog watchdog_{std::chrono::seconds(90)};
  Desktop desktop_;
  XDesk screen_;
  ProgramCopy copy_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(FitE2E, SettingsStayOnALaptopScreenAndDoneBringsTheBarBack) {
  BarSession bar(copy_, &watchdog_);
  ASSERT_TRUE(bar.wait_for_page());
  const auto pid = bar.program_pid();
  ASSERT_TRUE(pid);
  Window window = 0;
  ASSERT_TRUE(wait_until([&] { return (window = screen_.window_of(*pid)) != 0; }, 10s));

  const Box area = screen_.work_area();
  // What the page is told of the screen is its work area.
  EXPECT_EQ(bar.driver().execute("return screen.availHeight;"), area.height);

  // Near the bottom, where a bar is often left: the panel cannot open below it.
  Box closed;
  const auto page_height = [&] {
    const json h = bar.driver().execute(
        "const b = document.querySelector('.voice-shell'); return b ? Math.ceil(b.getBoundingClientRect().height) : "
        "-1;");
    return h.is_number() ? h.get<int>() : -1;
  };
  ASSERT_TRUE(wait_until([&] { return (closed = screen_.box(window)).height == page_height(); }, 10s))
      << "window " << closed.height << " high, the bar " << page_height();
  const int home_x = 300, home_y = area.bottom() - closed.height - 40;
  screen_.move(window, home_x, home_y);
  ASSERT_TRUE(wait_until([&] { return screen_.box(window).y == home_y; }, 5s));

  ASSERT_TRUE(bar.click("button[aria-label='Settings']"));
  ASSERT_TRUE(wait_until([&] { return bar.driver().find("section.settings-panel").has_value(); }, 5s));
  // The window grows to the panel (and stays inside the work area while it does).
  Box open;
  const auto settled = [&] {
    open = screen_.box(window);
    return open.height > closed.height + 200 && open.y >= area.y && open.bottom() <= area.bottom();
  };
  const bool fitted = wait_until(settled, 10s);
  std::fprintf(stderr, "fit: settings open, window at %d,%d, %dx%d\n", open.x, open.y, open.width, open.height);
  bar.screenshot("fit-settings-open");
  ASSERT_TRUE(fitted) << "window at y " << open.y << ", " << open.height << " high; work area " << area.y << " to "
                      << area.bottom();
  EXPECT_LE(open.height, area.height - kMargin);

  // "Done" is reachable: scrolled to, it lies inside the window, which lies inside the work area.
  const json done = bar.driver().execute(R"(
    const done = document.querySelector('button.settings-close');
    done.scrollIntoView({ block: 'nearest' });
    const r = done.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: innerHeight };)");
  ASSERT_TRUE(done.is_object()) << done.dump();
  bar.screenshot("fit-settings-done");
  EXPECT_GE(done["top"].get<double>(), 0);
  EXPECT_LE(done["bottom"].get<double>(), done["height"].get<double>());
  ASSERT_TRUE(bar.click("button.settings-close"));
  ASSERT_TRUE(wait_until([&] { return !bar.driver().find("section.settings-panel").has_value(); }, 5s));

  // The bar goes back where it stood before the panel opened.
  Box after;
  const bool back = wait_until(
      [&] {
        after = screen_.box(window);
        return after.height == closed.height && after.x == home_x && after.y == home_y;
      },
      10s);
  EXPECT_TRUE(back) << "bar at " << after.x << "," << after.y << " (" << after.height << " high), stood at " << home_x
                    << "," << home_y;
  bar.end();
}

}  // namespace
}  // namespace parlowick::e2e
