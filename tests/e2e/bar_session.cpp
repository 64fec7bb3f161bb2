/*
 * Runs a private copy of the program under a WebDriver server and lets a test act on it from
 * outside, through the page and through the X display. ProgramCopy lays out the files, Desktop
 * readies the display, Watchdog bounds the test's time, and BarSession ties them together: it
 * starts the driver on the copy, asks the page questions by script and finds the program's process
 * and window. Helper script and helper removal act on the copy's resources. Ending a session drops
 * the driver first, waits for the program to go, and only then stops the driver's process group.
 */
#include "e2e/bar_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

#include "dictation/texts.hpp"
#include "typing/x11_session.hpp"

// Xlib last: its macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace parlowick::e2e {

using nlohmann::json;

fs::path artifacts_dir() {
  const fs::path dir = PARLOWICK_ARTIFACTS;
  fs::create_directories(dir);
  return dir;
}

// ---------------------------------------------------------------------------------------------

ProgramCopy::ProgramCopy(const std::string& name) {
  // The test's name and this process's id keep parallel runs apart: test "Foo" in process 4242
  // gets parlowick-e2e-Foo-4242.
  root_ = fs::temp_directory_path() / ("parlowick-e2e-" + name + "-" + std::to_string(::getpid()));
  // Process ids come round again, so a folder left by a killed run may have this very name;
  // copy_file would fail on the program already there.
  fs::remove_all(root_);
  fs::create_directories(root_ / "app");
  const fs::path program = PARLOWICK_PROGRAM;
  fs::copy_file(program, exe());
  fs::copy(program.parent_path() / "resources", resources(), fs::copy_options::recursive);
  // The web extension that hands raw answers (the voice's audio) to the page, as installed beside it.
  fs::copy(program.parent_path() / "web-extensions", root_ / "app" / "web-extensions", fs::copy_options::recursive);
  // The data and cache homes lie under the copy, so two sessions on one copy share stored settings
  // while another copy starts with none.
  fs::create_directories(data_home());
  fs::create_directories(cache_home());
}

ProgramCopy::~ProgramCopy() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

namespace {

// The dictation helper in the copy's resources (the real one as built), and the script a stand-in
// in its place reads.
const std::string kHelper(dictation::texts::kHelperFile.on_linux);
const std::string kHelperScript = kHelper + ".script";

}  // namespace

void ProgramCopy::write_helper_script(const std::string& rules) const {
  // A scripted run says exactly what the helper hears and answers: the stand-in takes the helper's place.
  fs::copy_file(DICTATION_STANDIN, resources() / kHelper, fs::copy_options::overwrite_existing);
  std::ofstream(resources() / kHelperScript, std::ios::binary) << rules;
}

void ProgramCopy::remove_helper() const {
  // The program must be there to be removed: a helper left behind would answer.
  if (!fs::remove(resources() / kHelper)) throw std::runtime_error("no dictation helper in the program's copy");
  // A script that was never written is no error here: remove just returns false.
  fs::remove(resources() / kHelperScript);
}

// Reads the whole log afresh at every call, so a test can poll it; while the log does not exist
// the answer is an empty string.
std::string ProgramCopy::helper_received() const {
  std::ifstream in(resources() / "received.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---------------------------------------------------------------------------------------------

Desktop::Desktop() {
  // One window manager for the whole test program: the one running, or openbox started here.
  static testing::WindowManager manager;
  // ok_ is set only at the end, so an early return leaves its reason in error_ and the fixture can
  // report it.
  if (!manager.display_ok()) {
    error_ = "no X display";
    return;
  }
  if (!manager.ok()) {
    error_ = "no window manager";
    return;
  }
  // Xvfb's keymap has no F23 or F24 (the keys of the tests' hotkeys); the program registers its
  // shortcuts when it starts, so map them first.
  if (std::system("xmodmap -e 'keycode 201 = F23' -e 'keycode 202 = F24'") != 0) {
    error_ = "xmodmap could not map F23 and F24";
    return;
  }
  ok_ = true;
}

// Uses a connection of its own for the one tap. A keysym that no keycode carries gives code 0 and
// nothing is sent, which the caller is not told.
void Desktop::tap(const std::string& keysym) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  if (code != 0) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

// Asks the window manager to bring the window forward, then polls the root window's property until
// it names that window. Sending the message proves nothing by itself, so the result is what the
// manager reports within 5 s.
bool Desktop::activate(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = active;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: honoured at once
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);
  const bool active_now = wait_until(
      [&] {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, root, active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
        // Xlib hands over 32-bit property items as longs, whatever their size on the wire, so
        // reading the item as a Window (an unsigned long) is the right width.
        const bool match = data != nullptr && n == 1 && *reinterpret_cast<Window*>(data) == window;
        if (data != nullptr) XFree(data);
        return match;
      },
      5s);
  XCloseDisplay(d);
  return active_now;
}

// Presses in the order given and releases in reverse, as a hand does with modifiers: Control_L,
// Shift_L, F24 go down in that order and F24, Shift_L, Control_L come up. Unmapped keysyms are
// dropped and the rest still pressed.
void Desktop::press(const std::vector<std::string>& keysyms, std::chrono::milliseconds held) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  std::vector<KeyCode> codes;
  for (const auto& name : keysyms) {
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
    if (code != 0) codes.push_back(code);
  }
  const auto key = [d](KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
  };
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(40ms);
    key(codes[i], true);
  }
  std::this_thread::sleep_for(held);
  // The test takes i down before the body runs, so three codes give 2, 1, 0 without the unsigned
  // index wrapping; the pause is left out after the last release.
  for (std::size_t i = codes.size(); i-- > 0;) {
    key(codes[i], false);
    if (i > 0) std::this_thread::sleep_for(40ms);
  }
  XCloseDisplay(d);
}

void Desktop::click_at(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  // Screen -1 means the screen the pointer is on now.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

// ---------------------------------------------------------------------------------------------

Watchdog::Watchdog(std::chrono::seconds limit) {
  thread_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    // Returns true once done_ is set and false at the limit. Either way the lock is held again, so
    // the lists below are read while no other thread can change them.
    if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "e2e: the test ran past its %llds deadline; ending it and the program\n",
                 static_cast<long long>(limit.count()));
    // A negative id signals the whole process group, which takes the driver's children along with
    // it.
    for (const pid_t group : groups_) ::kill(-group, SIGKILL);
    for (const pid_t pid : processes_) ::kill(pid, SIGKILL);
    // _exit runs no destructors and flushes no streams, so buffered test output has to be written
    // out first.
    std::fflush(nullptr);
    ::_exit(1);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex: otherwise the thread could check done_, miss the notification before it
    // sleeps, and hold up join until the limit.
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::guard(pid_t group) {
  std::lock_guard lock(mutex_);
  // Group 0 must stay out, since kill with 0 would reach the test program's own group.
  if (group > 0) groups_.push_back(group);
}

void Watchdog::guard_process(pid_t pid) {
  std::lock_guard lock(mutex_);
  // An id of -1, as from a failed fork, would make kill signal every process it may reach.
  if (pid > 0) processes_.push_back(pid);
}

// Forgets a group about to end, because its id could later belong to unrelated processes.
void Watchdog::release(pid_t group) {
  std::lock_guard lock(mutex_);
  std::erase(groups_, group);
}

// ---------------------------------------------------------------------------------------------

BarSession::BarSession(const ProgramCopy& copy, Watchdog* watchdog,
                       std::vector<std::pair<std::string, std::string>> env, const std::optional<fs::path>& errors)
    : copy_(copy), watchdog_(watchdog) {
  env.emplace_back("XDG_DATA_HOME", copy.data_home().string());
  env.emplace_back("XDG_CACHE_HOME", copy.cache_home().string());
  // Speakers and a microphone for the web view.
  SoundServer& sound = SoundServer::instance();
  if (sound.ok()) {
    for (auto& entry : sound.env()) env.push_back(std::move(entry));
    if (watchdog_ != nullptr) watchdog_->guard_process(sound.pid());
  } else {
    std::fprintf(stderr, "e2e: no sound server: %s\n", sound.error().c_str());
  }
  process_ = std::make_unique<DriverProcess>(env, errors);
  // Guarded before the session is requested, so a program that hangs while starting is covered by
  // the deadline too.
  if (watchdog_ != nullptr) watchdog_->guard(process_->pid());
  driver_ = std::make_unique<WebDriver>(process_->url());
  driver_->new_session(copy.exe(), {"--automation"});
}

BarSession::~BarSession() {
  // A test that returned early on a failed assertion never reached its own end(), so the program
  // is ended here.
  if (!ended_) end();
}

bool BarSession::wait_for_page(std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        try {
          return driver_->execute("return !!window.__PARLOWICK__ && document.readyState === 'complete';") == true;
        } catch (const WebDriverError&) {
          // The driver may refuse scripts while the page is still loading; that counts as not
          // ready and the poll goes on.
          return false;
        }
      },
      limit);
}

// Merges the changes over the stored settings, the changes winning, and reloads so that the page
// starts with them. A missing or unreadable record counts as empty. The mark set on the old window
// vanishes with it; without it, the poll could take the old page, still complete, for the new one.
bool BarSession::reload_with_settings(const nlohmann::json& changes, std::chrono::milliseconds limit) {
  driver_->execute(R"(
    const [changes] = arguments;
    const key = 'brindlefox-voice-settings-v2:Primary Reader';
    let stored = {};
    try { stored = JSON.parse(localStorage.getItem(key)) || {}; } catch {}
    localStorage.setItem(key, JSON.stringify({ ...stored, ...changes }));
    window.__e2eOldPage = true;
    location.reload();)",
                   nlohmann::json::array({changes}));
  return wait_until(
      [&] {
        try {
          return driver_->execute(
                     "return !window.__e2eOldPage && !!window.__PARLOWICK__ && document.readyState === 'complete';") ==
                 true;
        } catch (const WebDriverError&) {
          return false;
        }
      },
      limit);
}

// Waits for the command's promise and answers with an object holding either "ok" or "error", so a
// rejected command does not throw. An undefined answer becomes null, because JSON would drop the
// key and leave neither.
json BarSession::invoke(const std::string& command, const json& args) {
  return driver_->execute_async(R"(
    const [name, args, done] = arguments;
    window.__PARLOWICK__.invoke(name, args).then(
      (answer) => done({ ok: answer === undefined ? null : answer }),
      (error) => done({ error: String(error) }));)",
                                json::array({command, args}));
}

bool BarSession::wait_for_target(const std::string& title, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        const json target = invoke("capture_typing_target");
        return target.contains("ok") && target["ok"].is_object() && target["ok"].value("title", "") == title;
      },
      limit);
}

// Looks for a process whose executable is this copy's file, which keeps other running copies out.
// The path is made canonical because the /proc link holds the resolved one. Processes whose link
// cannot be read, such as another user's or one that has just gone, are passed over.
std::optional<pid_t> BarSession::program_pid() const {
  std::error_code ec;
  const fs::path exe = fs::canonical(copy_.exe(), ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && target == exe) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

// Returns true only if the program went away within 10 s without the group being stopped. Set
// first, ended_ keeps the destructor from repeating this. Afterwards driver_ is empty, so calls
// that ask the page, such as click or attribute_of, are no longer allowed.
bool BarSession::end() {
  ended_ = true;
  if (driver_ && driver_->has_session()) {
    try {
      driver_->delete_session();
    } catch (const WebDriverError& e) {
      // Closing the session's window ends the program, which the driver may answer as a lost window.
      if (std::string(e.what()).rfind("no such window", 0) != 0) {
        std::fprintf(stderr, "e2e: deleting the session: %s\n", e.what());
      }
    }
  }
  driver_.reset();
  // The driver ends the program it started; whatever is left of its group goes with it.
  const bool gone_by_itself = wait_until([&] { return !program_pid(); }, 10s);
  // Released before the stop, while the id still belongs to this driver.
  if (watchdog_ != nullptr) watchdog_->release(process_->pid());
  process_->stop();
  return gone_by_itself && !program_pid();
}

// Gives no value both when nothing matches and when a request fails, so callers that poll can
// simply try again.
std::optional<std::string> BarSession::attribute_of(const std::string& css, const std::string& name) {
  try {
    const auto element = driver_->find(css);
    if (!element) return std::nullopt;
    return driver_->attribute(*element, name);
  } catch (const WebDriverError&) {
    return std::nullopt;  // the element went between the two requests
  }
}

bool BarSession::wait_for_attribute(const std::string& css, const std::string& name,
                                    const std::function<bool(const std::string&)>& accept,
                                    std::chrono::milliseconds limit, std::string* last) {
  return wait_until(
      [&] {
        const auto value = attribute_of(css, name);
        // Keeps the latest value seen even if the element then disappears, so a timed-out test can
        // print it.
        if (value && last != nullptr) *last = *value;
        return value && accept(*value);
      },
      limit);
}

// False means that nothing matched; a driver error during the click is thrown on to the caller.
bool BarSession::click(const std::string& css) {
  const auto element = driver_->find(css);
  if (!element) return false;
  driver_->click(*element);
  return true;
}

void BarSession::screenshot(const std::string& name) {
  try {
    // Two animation frames: what the page last changed is painted.
    driver_->execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    driver_->save_screenshot(artifacts_dir() / (name + ".png"));
  } catch (const WebDriverError& e) {
    // A driver failure is only printed, so a missing picture does not fail the test.
    std::fprintf(stderr, "e2e: screenshot %s: %s\n", name.c_str(), e.what());
  }
}

// Walks the window manager's client list for the first window whose process id is the program's,
// shown or hidden. Returns 0 when there is no program, display or matching window.
unsigned long BarSession::window_id() {
  const auto pid = program_pid();
  if (!pid) return 0;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  // The returned buffer belongs to Xlib and the caller must XFree it; it is null when the property
  // is absent.
  const auto property = [d](Window w, const char* name, Atom type, long length, unsigned long& n) {
    Atom actual = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, length, False, type, &actual, &format, &n, &after, &data);
    return data;
  };
  unsigned long count = 0;
  unsigned char* clients = property(DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW, 1024, count);
  unsigned long found = 0;
  for (unsigned long i = 0; clients != nullptr && i < count && found == 0; ++i) {
    const Window w = reinterpret_cast<Window*>(clients)[i];
    unsigned long n = 0;
    unsigned char* owner = property(w, "_NET_WM_PID", XA_CARDINAL, 1, n);
    if (owner != nullptr && n == 1 && *reinterpret_cast<unsigned long*>(owner) == static_cast<unsigned long>(*pid)) {
      found = w;
    }
    if (owner != nullptr) XFree(owner);
  }
  if (clients != nullptr) XFree(clients);
  XCloseDisplay(d);
  return found;
}

// No value means the window is not found or its hints do not say; false means the hints say
// outright that it takes no keyboard input.
std::optional<bool> BarSession::takes_focus() {
  const unsigned long window = window_id();
  if (window == 0) return std::nullopt;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<bool> input;
  if (XWMHints* hints = XGetWMHints(d, window)) {
    if ((hints->flags & InputHint) != 0) input = hints->input != False;
    XFree(hints);
  }
  XCloseDisplay(d);
  return input;
}

// Finds the element's middle in device pixels within the window, then shifts it by the window's
// place on the screen. With left 10, width 40 and a pixel ratio of 2, x is (10 + 20) * 2 = 60; in
// a window whose left edge is at 100 the result is 160.
std::optional<std::pair<int, int>> BarSession::screen_point(const std::string& css) {
  const unsigned long window = window_id();
  if (window == 0) return std::nullopt;
  json centre;
  try {
    centre = driver_->execute(R"(
      const element = document.querySelector(arguments[0]);
      if (!element) return null;
      const r = element.getBoundingClientRect(), scale = window.devicePixelRatio || 1;
      return [Math.round((r.left + r.width / 2) * scale), Math.round((r.top + r.height / 2) * scale)];)",
                              json::array({css}));
  } catch (const WebDriverError&) {
    return std::nullopt;
  }
  // The script answers null when the selector matches nothing.
  if (!centre.is_array() || centre.size() != 2) return std::nullopt;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  const bool on_screen = XTranslateCoordinates(d, window, DefaultRootWindow(d), centre[0].get<int>(),
                                               centre[1].get<int>(), &x, &y, &child) != 0;
  XCloseDisplay(d);
  if (!on_screen) return std::nullopt;
  return std::pair{x, y};
}

}  // namespace parlowick::e2e
