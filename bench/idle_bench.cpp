// What the running bar costs while nobody uses it: on a private Xvfb with openbox, the CPU of the X
// server and the window manager over a quiet window without the program, then again with the program
// idle, plus the program's own CPU and how often its threads wake.
//
// Starts its own Xvfb (whatever $DISPLAY says) and the program named by $PARLOWICK_PROGRAM, else the
// build's own.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "process_tree.hpp"
#include "typing/x11_session.hpp"

using namespace parlowick;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kSettle = 3s;
constexpr auto kProgramSettle = 5s;  // start-up, page load, first restacks
constexpr auto kWindow = 10s;

// One thread's time on a CPU (its schedstat, nanoseconds) and its context switches.
struct ThreadUsage {
  double run_s = 0;
  long long switches = 0;  // voluntary + nonvoluntary
};

// CPU time and context switches of one process: utime + stime from its stat (which keeps the time of
// threads that ended), and each thread's finer figures, so that a thread ending inside the window
// does not make the sum go backwards.
struct Usage {
  double cpu_s = 0;
  std::map<std::string, ThreadUsage> threads;  // by "pid/tid"
};

void add_usage_of(pid_t pid, Usage& u) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  {
    std::ifstream stat(proc / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields 3.. after the name; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    long long utime = 0, stime = 0;
    rest >> utime >> stime;
    u.cpu_s += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    ThreadUsage& t = u.threads[std::to_string(pid) + "/" + task.path().filename().string()];
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        t.switches += std::stoll(line.substr(line.find(':') + 1));
      }
    }
    std::ifstream sched(task.path() / "schedstat");
    long long ns = 0;
    if (sched >> ns) t.run_s = static_cast<double>(ns) / 1e9;
  }
}

Usage usage_of(pid_t pid) {
  Usage u;
  add_usage_of(pid, u);
  return u;
}

// What the threads did between two samples; a thread new in `b` counts from its start.
ThreadUsage between(const Usage& a, const Usage& b) {
  ThreadUsage d;
  for (const auto& [id, t] : b.threads) {
    const auto before = a.threads.find(id);
    d.run_s += t.run_s - (before == a.threads.end() ? 0 : before->second.run_s);
    d.switches += t.switches - (before == a.threads.end() ? 0 : before->second.switches);
  }
  return d;
}

struct Sample {
  Usage xvfb, wm, program, web;
};

// `web` names the program's child processes, the same ones at both ends of a window.
Sample sample(pid_t xvfb, pid_t wm, pid_t program, const std::vector<pid_t>& web = {}) {
  Sample s{usage_of(xvfb), usage_of(wm), {}, {}};
  if (program > 0) {
    s.program = usage_of(program);
    for (pid_t child : web) add_usage_of(child, s.web);
  }
  return s;
}

// Percent of one core and switches per second between two samples.
double pct(double a, double b, double seconds) { return 100.0 * (b - a) / seconds; }
double run_pct(const Usage& a, const Usage& b, double seconds) { return 100.0 * between(a, b).run_s / seconds; }
double per_s(const Usage& a, const Usage& b, double seconds) {
  return static_cast<double>(between(a, b).switches) / seconds;
}

bool wm_running(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                     &type, &format, &n, &after, &data);
  if (data != nullptr) XFree(data);
  return n == 1;
}

// Whether a client of process `pid` is managed (listed by the window manager).
bool has_managed_window(Display* d, pid_t pid) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                     &type, &format, &n, &after, &data);
  bool found = false;
  const auto* windows = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < n && !found; ++i) {
    unsigned char* p = nullptr;
    unsigned long pn = 0;
    XGetWindowProperty(d, windows[i], XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                       &pn, &after, &p);
    found = pn == 1 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(p)) == pid;
    if (p != nullptr) XFree(p);
  }
  if (data != nullptr) XFree(data);
  return found;
}

std::string program_path() {
  if (const char* p = std::getenv("PARLOWICK_PROGRAM"); p != nullptr && *p != '\0') return p;
  return PROGRAM_PATH;
}

void BM_IdleBar(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("parlowick-idle-" + std::to_string(getpid()));
  fs::create_directories(home / "data");
  fs::create_directories(home / "cache");
  for (auto _ : state) {
    testing::Child xvfb(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    if (!testing::wait_until([&] { return xvfb.output().find('\n') != std::string::npos; }, 10s)) {
      state.SkipWithError("Xvfb gave no display number");
      break;
    }
    const std::string display = ":" + xvfb.output().substr(0, xvfb.output().find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("XAUTHORITY");
    unsetenv("WAYLAND_DISPLAY");
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
      state.SkipWithError("cannot open the private display");
      break;
    }
    testing::Child openbox({"/usr/bin/openbox", "--sm-disable"});
    if (!testing::wait_until([&] { return wm_running(d); }, 10s)) {
      XCloseDisplay(d);
      state.SkipWithError("openbox did not start");
      break;
    }
    std::this_thread::sleep_for(kSettle);
    const Sample quiet0 = sample(xvfb.pid(), openbox.pid(), 0);
    std::this_thread::sleep_for(kWindow);
    const Sample quiet1 = sample(xvfb.pid(), openbox.pid(), 0);

    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    testing::Child program({program_path()});
    const bool shown = testing::wait_until([&] { return has_managed_window(d, program.pid()); }, 30s);
    XCloseDisplay(d);
    if (!shown) {
      state.SkipWithError("the program showed no window");
      break;
    }
    std::this_thread::sleep_for(kProgramSettle);
    const auto web = descendants(program.pid());
    // On a busy machine the page may still be drawing: wait (within limits) for a quiet second.
    for (int i = 0; i < 30; ++i) {
      const Sample a = sample(xvfb.pid(), openbox.pid(), program.pid(), web);
      std::this_thread::sleep_for(1s);
      const Sample b = sample(xvfb.pid(), openbox.pid(), program.pid(), web);
      if (run_pct(a.web, b.web, 1.0) < 1.0 && run_pct(a.program, b.program, 1.0) < 2.0) break;
    }
    const Sample busy0 = sample(xvfb.pid(), openbox.pid(), program.pid(), web);
    std::this_thread::sleep_for(kWindow);
    const Sample busy1 = sample(xvfb.pid(), openbox.pid(), program.pid(), web);

    const double w = std::chrono::duration<double>(kWindow).count();
    state.counters["xvfb_pct_without"] = run_pct(quiet0.xvfb, quiet1.xvfb, w);
    state.counters["xvfb_pct_with"] = run_pct(busy0.xvfb, busy1.xvfb, w);
    state.counters["openbox_pct_without"] = run_pct(quiet0.wm, quiet1.wm, w);
    state.counters["openbox_pct_with"] = run_pct(busy0.wm, busy1.wm, w);
    state.counters["xvfb_ticks_pct_without"] = pct(quiet0.xvfb.cpu_s, quiet1.xvfb.cpu_s, w);
    state.counters["xvfb_ticks_pct_with"] = pct(busy0.xvfb.cpu_s, busy1.xvfb.cpu_s, w);
    state.counters["openbox_ticks_pct_without"] = pct(quiet0.wm.cpu_s, quiet1.wm.cpu_s, w);
    state.counters["openbox_ticks_pct_with"] = pct(busy0.wm.cpu_s, busy1.wm.cpu_s, w);
    state.counters["xvfb_wakeups_per_s_without"] = per_s(quiet0.xvfb, quiet1.xvfb, w);
    state.counters["xvfb_wakeups_per_s_with"] = per_s(busy0.xvfb, busy1.xvfb, w);
    state.counters["openbox_wakeups_per_s_without"] = per_s(quiet0.wm, quiet1.wm, w);
    state.counters["openbox_wakeups_per_s_with"] = per_s(busy0.wm, busy1.wm, w);
    state.counters["program_pct"] = run_pct(busy0.program, busy1.program, w);
    state.counters["program_ticks_pct"] = pct(busy0.program.cpu_s, busy1.program.cpu_s, w);
    state.counters["program_wakeups_per_s"] = per_s(busy0.program, busy1.program, w);
    state.counters["web_processes_pct"] = run_pct(busy0.web, busy1.web, w);
    state.counters["web_processes_wakeups_per_s"] = per_s(busy0.web, busy1.web, w);
    state.SetIterationTime(w);
  }
  fs::remove_all(home);
}
BENCHMARK(BM_IdleBar)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
