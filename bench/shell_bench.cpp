// The real window's channel: command round trips (raw, and each run mode through the program's
// dispatcher), raw answers, start-up and memory.
//
// Runs the GTK shell with the embedded page on the main thread; the benchmarks drive the page
// from a second thread. `--startup-probe` makes the process a probe of its own start-up: it
// prints "loaded" when the page has loaded, then the resident memory of itself and its web
// processes.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/program.hpp"
#include "commands/command.hpp"
#include "process_tree.hpp"
#include "shell/gtk/gtk_shell.hpp"

using namespace parlowick;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

shell::GtkShell* g_shell = nullptr;
std::string g_self;

// When each call reached native code: the page's clock is too coarse (whole milliseconds) to
// time one call, so calls are timed here, from one arrival to the next.
std::mutex g_mutex;
std::vector<std::chrono::steady_clock::time_point> g_arrivals;

void arrived() {
  std::lock_guard lock(g_mutex);
  g_arrivals.push_back(std::chrono::steady_clock::now());
}

std::vector<double> take_intervals_ms() {
  std::lock_guard lock(g_mutex);
  std::vector<double> out;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i) {
    out.push_back(std::chrono::duration<double, std::milli>(g_arrivals[i] - g_arrivals[i - 1]).count());
  }
  g_arrivals.clear();
  return out;
}

json script(const std::string& body) {
  auto result = g_shell->run_script("main", body).get();
  if (!result) throw std::runtime_error(result.error());
  return json::parse(*result);
}

// A call's argument by key (null when absent), or all its arguments for a null key.
const nlohmann::json& arg_of(const shell::Call& call, const char* key) {
  static const nlohmann::json kNull;
  const nlohmann::json* args = call.args();
  if (args == nullptr) return kNull;
  if (key == nullptr) return *args;
  auto it = args->find(key);
  return it == args->end() ? kNull : *it;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Arrivals per command name, for the benchmark that interleaves several commands, and when the
// work of a task or pooled command ran ("work:<name>").
std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> g_named_arrivals;

void arrived_named(const std::string& name) {
  std::lock_guard lock(g_mutex);
  g_named_arrivals.emplace_back(name, std::chrono::steady_clock::now());
}

void ran(const std::string& name) { arrived_named("work:" + name); }

// The program's own dispatch path (Program's hook, its dispatcher and a runtime as main makes
// it), with one command of each run mode that does nothing but answer: what a command costs over
// the raw bridge ("raw", answered at once by the shell hook, past the dispatcher) is measured in the
// same window and run.
struct ProgramPath {
  app::Runtime runtime;
  app::Program program{runtime, table(), {}};
  shell::Hooks hooks = program.hooks();

  static std::vector<commands::Command> table() {
    std::vector<commands::Command> t;
    t.push_back(commands::inline_command("bench_inline", {}, [] {}));
    t.push_back(commands::task("bench_task", {}, [] { ran("bench_task"); }));
    t.push_back(commands::pooled("bench_pooled", {}, commands::kCommandFailed, [] { ran("bench_pooled"); }));
    return t;
  }
};
ProgramPath* g_program = nullptr;

// Round trips by name: the interval from one arrival to the next of the same name. Where the work
// noted when it ran, "<name>:out" is arrival to work and "<name>:back" work to the next arrival.
std::map<std::string, std::vector<double>> take_named_intervals_ms() {
  std::lock_guard lock(g_mutex);
  std::map<std::string, std::vector<double>> out;
  const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  const auto& a = g_named_arrivals;
  for (std::size_t i = 1; i < a.size(); ++i) {
    const auto& [name, at] = a[i];
    if (name.starts_with("work:")) continue;
    if (a[i - 1].first == name) {
      out[name].push_back(ms(a[i - 1].second, at));
    } else if (i >= 2 && a[i - 1].first == "work:" + name && a[i - 2].first == name) {
      out[name].push_back(ms(a[i - 2].second, at));
      out[name + ":out"].push_back(ms(a[i - 2].second, a[i - 1].second));
      out[name + ":back"].push_back(ms(a[i - 1].second, at));
    }
  }
  g_named_arrivals.clear();
  return out;
}

bool dispatch_program_command(const shell::CallPtr& call) {
  if (g_program == nullptr) return false;
  if (call->name() == "raw") {
    arrived_named("raw");
    call->resolve_json("null");
    return true;
  }
  if (call->name().starts_with("bench_")) arrived_named(call->name());
  return g_program->hooks.command(call);
}

shell::Hooks bench_hooks() {
  shell::Hooks hooks;
  hooks.command = [](const shell::CallPtr& call) {
    if (call->name() == "ping") {
      arrived();
      call->resolve_json("null");
      return true;
    }
    if (call->name() == "bytes") {
      arrived();
      const auto size = arg_of(*call, "size").get<std::size_t>();
      std::thread([call, size] { call->resolve_bytes(shell::Call::Bytes(size, 0x5a)); }).detach();
      return true;
    }
    return dispatch_program_command(call);
  };
  return hooks;
}

// 1,000 calls one after the other: each interval between two arrivals is one full round trip
// (answer to the page, promise settled, next call back to native code).
void BM_CommandRoundTrip(benchmark::State& state) {
  std::vector<double> all;
  for (auto _ : state) {
    take_intervals_ms();
    script(R"(
      const w = window.__PARLOWICK__;
      for (let i = 0; i <= 1000; i++) await w.invoke("ping", {i});
      return null;)");
    auto intervals = take_intervals_ms();
    double total = 0;
    for (double t : intervals) total += t;
    all.insert(all.end(), intervals.begin(), intervals.end());
    state.SetIterationTime(total / 1000.0);
  }
  state.counters["median_ms"] = percentile(all, 0.5);
  state.counters["p95_ms"] = percentile(all, 0.95);
  state.counters["calls"] = static_cast<double>(all.size());
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Each program command against the raw bridge, in blocks of 50 calls taken in turn so that drift
// of the machine hits every kind alike. `<name>_ratio` is its median round trip over the raw one's.
void BM_CommandOverRawBridge(benchmark::State& state) {
  std::map<std::string, std::vector<double>> all;
  for (auto _ : state) {
    take_named_intervals_ms();
    script(R"(
      const w = window.__PARLOWICK__;
      const names = ["raw", "bench_inline", "bench_task", "bench_pooled"];
      for (let round = 0; round < 20; round++) {
        for (const name of names) {
          for (let i = 0; i <= 50; i++) await w.invoke(name, {});
        }
      }
      return null;)");
    double total = 0;
    for (auto& [name, intervals] : take_named_intervals_ms()) {
      for (double t : intervals) total += t;
      all[name].insert(all[name].end(), intervals.begin(), intervals.end());
    }
    state.SetIterationTime(total / 1000.0);
  }
  const double raw = percentile(all["raw"], 0.5);
  for (const auto& [name, intervals] : all) {
    const double median = percentile(intervals, 0.5);
    const bool stage = name.find(':') != std::string::npos;
    state.counters[name + (stage ? "_ms" : "_median_ms")] = median;
    if (!stage && name != "raw") state.counters[name + "_ratio"] = median / raw;
  }
}
BENCHMARK(BM_CommandOverRawBridge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One raw answer of N bytes: from the call's arrival until the page, holding the whole
// ArrayBuffer, sends its next call.
void BM_RawAnswer(benchmark::State& state) {
  std::vector<double> all;
  const auto size = std::to_string(state.range(0));
  for (auto _ : state) {
    take_intervals_ms();
    script(R"(
      const w = window.__PARLOWICK__;
      const b = await w.invoke("bytes", {size: )" +
           size + R"(});
      if (!(b instanceof ArrayBuffer) || b.byteLength !== )" +
           size + R"() throw new Error("wrong answer");
      await w.invoke("ping", {});
      return null;)");
    const auto intervals = take_intervals_ms();
    if (intervals.size() != 1) {
      state.SkipWithError("unexpected calls");
      return;
    }
    all.push_back(intervals[0]);
    state.SetIterationTime(intervals[0] / 1000.0);
  }
  state.counters["median_ms"] = percentile(all, 0.5);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawAnswer)
    ->Arg(200 * 1000)
    ->Arg(2 * 1000 * 1000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Resident memory of a process and all its descendants, in kB.
long tree_rss_kb(pid_t root) {
  std::vector<pid_t> tree = descendants(root);
  tree.push_back(root);
  long total = 0;
  for (const pid_t pid : tree) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
    }
  }
  return total;
}

// A new process with the page: time from start to the page loaded, then its memory.
void BM_StartToPageLoaded(benchmark::State& state) {
  std::vector<double> starts;
  double rss_mb = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(g_self.c_str(), g_self.c_str(), "--startup-probe", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128] = {};
    double loaded_ms = -1;
    while (std::fgets(line, sizeof line, in)) {
      if (std::strncmp(line, "loaded", 6) == 0 && loaded_ms < 0) {
        loaded_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      } else if (std::strncmp(line, "rss_kb ", 7) == 0) {
        rss_mb = std::stod(line + 7) / 1024.0;
      }
    }
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (loaded_ms < 0) {
      state.SkipWithError("the probe never loaded its page");
      return;
    }
    starts.push_back(loaded_ms);
    state.SetIterationTime(loaded_ms / 1000.0);
  }
  state.counters["median_ms"] = percentile(starts, 0.5);
  state.counters["rss_MB_all_processes"] = rss_mb;
}
BENCHMARK(BM_StartToPageLoaded)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

std::filesystem::path temp_data() {
  auto dir = std::filesystem::temp_directory_path() / ("parlowick-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

int startup_probe() {
  const auto data = temp_data();
  shell::GtkShellOptions options;
  options.page = &shell::embedded_page();
  options.web_data_dir = data;
  options.web_extensions_dir = PARLOWICK_WEB_EXTENSIONS;
  shell::GtkShell* self = nullptr;
  options.page_loaded = [&self](const std::string&) {
    std::printf("loaded\n");
    std::fflush(stdout);
    // Let the page settle, then weigh the process tree.
    std::thread([&self] {
      std::this_thread::sleep_for(1500ms);
      std::printf("rss_kb %ld\n", tree_rss_kb(getpid()));
      std::fflush(stdout);
      self->exit(0);
    }).detach();
  };
  shell::GtkShell shell(options);
  self = &shell;
  const int code = shell.run({});
  std::filesystem::remove_all(data);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc > 1 && std::strcmp(argv[1], "--startup-probe") == 0) return startup_probe();

  benchmark::Initialize(&argc, argv);

  const auto data = temp_data();
  std::promise<void> loaded;
  bool once = false;
  shell::GtkShellOptions options;
  options.page = &shell::embedded_page();
  options.web_data_dir = data;
  options.web_extensions_dir = PARLOWICK_WEB_EXTENSIONS;
  options.page_loaded = [&](const std::string&) {
    if (!once) loaded.set_value();
    once = true;
  };
  shell::GtkShell shell(options);
  g_shell = &shell;
  ProgramPath program;
  g_program = &program;
  std::thread driver([&] {
    if (loaded.get_future().wait_for(60s) == std::future_status::ready) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "the page never loaded\n");
    }
    shell.exit(0);
  });
  const int code = shell.run(bench_hooks());
  driver.join();
  benchmark::Shutdown();
  std::filesystem::remove_all(data);
  return code;
}
