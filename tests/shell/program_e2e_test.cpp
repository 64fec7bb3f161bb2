// The program itself: `parlowick` opens its bar window, the page draws in it, and closing the
// window ends the program.
#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

// Xlib last: its macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

long window_pid(Display* dpy, ::Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The shown window of process `pid` with this title (other programs may share the display).
std::optional<::Window> find_named(Display* dpy, ::Window w, const char* name, pid_t pid) {
  char* title = nullptr;
  if (XFetchName(dpy, w, &title) && title) {
    const bool match = std::string(title) == name && window_pid(dpy, w) == pid;
    XFree(title);
    XWindowAttributes attrs;
    if (match && XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) return w;
  }
  ::Window root_ret, parent;
  ::Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) return std::nullopt;
  std::optional<::Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = find_named(dpy, children[i], name, pid);
  if (children) XFree(children);
  return found;
}

// Saves the window's pixels as PNG; answers how many distinct colours it holds.
int save_png(Display* dpy, ::Window w, const fs::path& png) {
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, w, &attrs);
  XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::set<unsigned long> colours;
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
      colours.insert(pixel);
      auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
      *out = static_cast<std::uint32_t>(pixel);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  return static_cast<int>(colours.size());
}

TEST(ProgramE2E, OpensTheBarAndEndsWhenItCloses) {
  // Windows of other clients may vanish while the tree is walked; Xlib's default handler would end
  // this test at once and leave the program running.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const fs::path data = fs::temp_directory_path() / ("parlowick-program-e2e-" + std::to_string(::getpid()));
  fs::create_directories(data);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that died
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CACHE_HOME", data.c_str(), 1);
    execl(PARLOWICK_PROGRAM, PARLOWICK_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }

  // Whatever happens below, the program does not outlive the test.
  bool reaped = false;
  struct Reaper {
    pid_t pid;
    bool& reaped;
    ~Reaper() {
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid, reaped};

  std::optional<::Window> bar;
  for (int i = 0; i < 600 && !bar; ++i) {
    bar = find_named(dpy, DefaultRootWindow(dpy), "Parlowick", pid);
    if (!bar) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(bar) << "no window named Parlowick appeared";

  // The page draws the bar: wait until the window shows more than one colour.
  const fs::path artifacts = PARLOWICK_ARTIFACTS;
  fs::create_directories(artifacts);
  int colours = 0;
  for (int i = 0; i < 100 && colours < 2; ++i) {
    std::this_thread::sleep_for(200ms);
    colours = save_png(dpy, *bar, artifacts / "program-main-window.png");
  }
  EXPECT_GE(colours, 2) << "the page drew nothing";
  // Let the page settle its size before the picture that stays.
  std::this_thread::sleep_for(1500ms);
  save_png(dpy, *bar, artifacts / "program-main-window.png");

  // Close it as a window manager would: the program ends, with code 0.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = *bar;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, *bar, False, NoEventMask, &ev);
  XFlush(dpy);

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 400 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  if (done == 0) {
    ADD_FAILURE() << "the program did not end when its window closed";
  } else {
    reaped = true;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  XCloseDisplay(dpy);
  fs::remove_all(data);
}

}  // namespace
