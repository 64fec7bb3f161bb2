// The bar with its settings open on a laptop's screen: a private display of this program's own,
// 1280 × 800 or the size it is given (the shared test display is larger), with openbox; the bar is
// moved near the bottom as a user would leave it, then ⚙ opened and closed through the page. Then
// what stays in reach: the update window beside the bar wherever the bar stands, and the bar after a
// person drags it off the screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"

// After the rest: Xlib's macros would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
  int right() const { return x + width; }
  bool inside(const Box& area) const {
    return x >= area.x && y >= area.y && right() <= area.right() && bottom() <= area.bottom();
  }
  bool overlaps(const Box& other) const {
    return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
  }
};
std::string describe(const Box& b) {
  return std::to_string(b.width) + "x" + std::to_string(b.height) + " at " + std::to_string(b.x) + "," +
         std::to_string(b.y);
}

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

  Window window_of(pid_t pid, const std::string& title = "Parlowick") {
    for (const unsigned long w : cardinals(DefaultRootWindow(d_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto owner = cardinals(w, "_NET_WM_PID", XA_CARDINAL);
      if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid) && title_of(w) == title) return w;
    }
    return 0;
  }

  std::string title_of(Window w) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d_, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
      title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return title;
  }

  // The window with the frame the window manager drew around it, once it has told its size.
  std::optional<Box> frame(Window w) {
    const auto extents = cardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
    if (extents.size() != 4) return std::nullopt;
    Box b = box(w);
    const auto left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
    const auto top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
    return Box{b.x - left, b.y - top, b.width + left + right, b.height + top + bottom};
  }

  // What the window manager lets the person do with the window (_NET_WM_ACTION_... names).
  std::vector<std::string> allowed_actions(Window w) {
    std::vector<std::string> names;
    for (const unsigned long atom : cardinals(w, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM)) {
      if (char* name = XGetAtomName(d_, atom)) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

  // Whether `upper` is stacked above `lower` (the window manager lists its clients bottom to top).
  bool stacked_above(Window upper, Window lower) {
    const auto order = cardinals(DefaultRootWindow(d_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const auto up = std::find(order.begin(), order.end(), upper), low = std::find(order.begin(), order.end(), lower);
    return up != order.end() && low != order.end() && up > low;
  }

  // The pointer, through XTest as a person's mouse.
  void pointer_to(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
    XSync(d_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(d_, 1, down ? True : False, CurrentTime);
    XSync(d_, False);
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

// The whole screen as a person sees it, for the record (where ImageMagick's import is at hand).
void screenshot_of_screen(const std::string& name) {
  if (!std::filesystem::exists("/usr/bin/import")) return;
  const auto png = artifacts_dir() / (name + ".png");
  if (std::system(("/usr/bin/import -window root '" + png.string() + "'").c_str()) != 0) {
    std::fprintf(stderr, "fit: no screenshot %s\n", png.c_str());
  }
}

class FitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << desktop_.error();
    ASSERT_TRUE(screen_.ok());
  }

  // The bar's window once it has its closed height; 0 when it never got there.
  Window settled_bar(BarSession& bar, Box& closed) {
    if (!bar.wait_for_page()) return 0;
    const auto pid = bar.program_pid();
    if (!pid) return 0;
    Window window = 0;
    if (!wait_until([&] { return (window = screen_.window_of(*pid)) != 0; }, 10s)) return 0;
    const auto page_height = [&] {
      const json h = bar.driver().execute(
          "const b = document.querySelector('.voice-shell'); return b ? Math.ceil(b.getBoundingClientRect().height) "
          ": -1;");
      return h.is_number() ? h.get<int>() : -1;
    };
    if (!wait_until([&] { return (closed = screen_.box(window)).height == page_height(); }, 10s)) return 0;
    return window;
  }

  void move_to(Window window, int x, int y) {
    screen_.move(window, x, y);
    ASSERT_TRUE(wait_until(
        [&] {
          const Box b = screen_.box(window);
          return b.x == x && b.y == y;
        },
        5s));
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

// The update window, wherever the bar stands, opens whole in the work area, its title bar and frame
// included, beside the bar; where the bar leaves no room beside it (its settings open on a small
// screen) it lies over the bar, above it, and never over the bar's controls along its top. Its frame
// offers closing, and neither minimising nor maximising.
TEST_F(FitE2E, TheUpdateWindowOpensWholeBesideTheBar) {
  BarSession bar(copy_, &watchdog_);
  Box closed;
  const Window window = settled_bar(bar, closed);
  ASSERT_NE(window, 0ul);
  const pid_t pid = *bar.program_pid();
  const Box area = screen_.work_area();

  const auto check_update_window = [&](const std::string& where, bool room_beside) {
    SCOPED_TRACE(where);
    WebDriver& driver = bar.driver();
    const auto before = driver.window_handles();
    ASSERT_EQ(before.size(), 1u);
    const json answer = bar.invoke("update_show_prompt");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    Window update = 0;
    ASSERT_TRUE(wait_until([&] { return (update = screen_.window_of(pid, "Parlowick update")) != 0; }, 10s));
    // Its page shows and has fitted the window to what it shows.
    std::vector<std::string> handles;
    ASSERT_TRUE(wait_until([&] { return (handles = driver.window_handles()).size() == 2; }, 10s));
    driver.switch_to_window(handles[0] == before[0] ? handles[1] : handles[0]);
    const bool shown = wait_until([&] { return driver.find(".update-prompt").has_value(); }, 20s);
    driver.switch_to_window(before[0]);
    ASSERT_TRUE(shown);
    // Settled: framed, and where it stays (its page fits it to its content meanwhile).
    std::optional<Box> frame, last;
    const bool settled = wait_until(
        [&] {
          last = frame;
          frame = screen_.frame(update);
          return frame && last && frame->x == last->x && frame->y == last->y && frame->height == last->height;
        },
        10s, 200ms);
    ASSERT_TRUE(settled);
    const Box main = screen_.box(window);
    std::fprintf(stderr, "fit: %s: bar %s, update window %s, work area %s\n", where.c_str(), describe(main).c_str(),
                 describe(*frame).c_str(), describe(area).c_str());
    screenshot_of_screen("fit-update-" + where);
    EXPECT_TRUE(frame->inside(area)) << describe(*frame) << " in " << describe(area);
    if (room_beside) {
      EXPECT_FALSE(frame->overlaps(main)) << describe(*frame) << " over the bar at " << describe(main);
    } else {
      EXPECT_TRUE(screen_.stacked_above(update, window));
      EXPECT_FALSE(frame->overlaps(Box{main.x, main.y, main.width, closed.height}))
          << describe(*frame) << " over the bar's controls at " << describe(main);
    }
    const auto actions = screen_.allowed_actions(update);
    const auto allowed = [&](const std::string& action) {
      return std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_" + action) != actions.end();
    };
    EXPECT_TRUE(allowed("CLOSE"));
    EXPECT_TRUE(allowed("MOVE"));
    EXPECT_FALSE(allowed("MINIMIZE"));
    EXPECT_FALSE(allowed("MAXIMIZE_HORZ"));
    EXPECT_FALSE(allowed("MAXIMIZE_VERT"));
    EXPECT_FALSE(allowed("RESIZE"));

    ASSERT_TRUE(bar.invoke("update_later").contains("ok"));
    ASSERT_TRUE(wait_until([&] { return screen_.window_of(pid, "Parlowick update") == 0; }, 10s));
  };

  move_to(window, 300, area.bottom() - closed.height - 40);
  check_update_window("bar-near-the-bottom", true);
  move_to(window, 300, area.y + 10);
  check_update_window("bar-near-the-top", true);

  // ⚙: the window grows to the panel, nearly as tall as the work area.
  const auto open_settings = [&] {
    ASSERT_TRUE(bar.click("button[aria-label='Settings']"));
    ASSERT_TRUE(wait_until(
        [&] {
          const Box open = screen_.box(window);
          return open.height > closed.height + 200 && open.inside(area);
        },
        10s));
  };
  const auto close_settings = [&] {
    ASSERT_TRUE(bar.click("button.settings-close"));
    ASSERT_TRUE(wait_until([&] { return screen_.box(window).height == closed.height; }, 10s));
  };
  move_to(window, area.x, area.y + 10);
  open_settings();
  check_update_window("settings-open-at-the-left", true);
  close_settings();

  // Centred on the screen, the open panel leaves less room beside it than the window needs.
  const int centre = area.x + (area.width - closed.width) / 2;
  move_to(window, centre, area.y + 10);
  open_settings();
  const Box open = screen_.box(window);
  const bool room_beside = open.x - area.x >= 420 || area.right() - open.right() >= 420;
  check_update_window("settings-open-in-the-middle", room_beside);
  bar.end();
}

// A person drags the bar by its body towards the bottom right corner until little of it is left on
// the screen: the window manager moves it as far as they take it, and once the button is let go the
// bar comes back, wholly inside the work area, no further than needed.
TEST_F(FitE2E, ABarDraggedOffTheScreenComesBackWhole) {
  BarSession bar(copy_, &watchdog_);
  Box closed;
  const Window window = settled_bar(bar, closed);
  ASSERT_NE(window, 0ul);
  const Box area = screen_.work_area();
  move_to(window, 300, 300);

  // The leftmost point of the bar's body, past its rounded end, that is no control: where a person
  // takes hold of it.
  const json hold = bar.driver().execute(R"(
    const body = document.querySelector('main.voice-floater');
    const r = body.getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.ceil(r.left + r.height / 2); x < r.right; x += 2) {
      const e = document.elementFromPoint(x, y);
      if (e && body.contains(e) && !e.closest('button')) return { x, y };
    }
    return null;)");
  ASSERT_TRUE(hold.is_object()) << hold.dump();
  bar.driver().execute(
      "window.__parlowickPointer = 0; document.addEventListener('mousemove', () => { window.__parlowickPointer += 1; "
      "}, true); return 1;");
  const Box start = screen_.box(window);
  const int from_x = start.x + hold["x"].get<int>(), from_y = start.y + hold["y"].get<int>();
  const int to_x = area.right() - 1, to_y = area.bottom() - 1;
  std::fprintf(stderr, "fit: taking the bar (%s) at %d,%d on the screen\n", describe(start).c_str(), from_x, from_y);

  // The pointer comes to rest on the bar (the page has seen it there), then the button goes down.
  for (int i = 10; i >= 0; --i) {
    screen_.pointer_to(from_x - i, from_y);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(wait_until([&] { return bar.driver().execute("return window.__parlowickPointer;") != 0; }, 5s));
  std::this_thread::sleep_for(200ms);
  screen_.button(true);
  std::this_thread::sleep_for(300ms);
  constexpr int kSteps = 30;
  for (int i = 1; i <= kSteps; ++i) {
    screen_.pointer_to(from_x + (to_x - from_x) * i / kSteps, from_y + (to_y - from_y) * i / kSteps);
    std::this_thread::sleep_for(15ms);
  }
  // Held: the window manager has the bar where the pointer took it, mostly off the screen. On a
  // busy machine the move may begin only once the pointer is already there; a hand that holds the
  // button never keeps the mouse quite still, so the pointer stirs by a pixel meanwhile.
  Box held;
  int stir = 0;
  const bool followed = wait_until(
      [&] {
        held = screen_.box(window);
        if (held.x > area.right() - held.width / 2) return true;
        screen_.pointer_to(to_x - (++stir % 2), to_y);
        return false;
      },
      5s);
  std::this_thread::sleep_for(200ms);
  held = screen_.box(window);
  screenshot_of_screen("fit-drag-held");
  screen_.button(false);
  ASSERT_TRUE(followed) << "the bar did not follow the drag: " << describe(held);
  EXPECT_FALSE(held.inside(area)) << "moved back while the button was still held: " << describe(held);

  Box after;
  const bool back = wait_until([&] { return (after = screen_.box(window)).inside(area); }, 5s);
  std::fprintf(stderr, "fit: dragged to %s, then %s; work area %s\n", describe(held).c_str(), describe(after).c_str(),
               describe(area).c_str());
  screenshot_of_screen("fit-drag-released");
  ASSERT_TRUE(back) << "the bar stayed at " << describe(after) << ", work area " << describe(area);
  EXPECT_EQ(after.right(), area.right());
  EXPECT_EQ(after.bottom(), area.bottom());
  // It stays there once the window manager has settled (openbox puts it back once where the
  // pointer left it, shortly after the release; the bar goes back in again).
  std::this_thread::sleep_for(2s);
  const Box later = screen_.box(window);
  EXPECT_EQ(later.x, after.x) << describe(later);
  EXPECT_EQ(later.y, after.y) << describe(later);
  bar.end();
}

}  // namespace
}  // namespace parlowick::e2e
