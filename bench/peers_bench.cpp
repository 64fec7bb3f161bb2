// What misbehaving peers cost the rest of the program: the latency of a cheap command
// (keep_on_top_state, answered on the window's loop) while each hostile peer runs, beside its
// latency with quiet peers measured first in the same run; the memory the process gains meanwhile;
// and the threads at their peak under ten thousand speech calls.
//
// The peers are small shell scripts in place of the dictation helper and the speech engine, as a
// user's broken installation or an attacker would leave them. The program's own commands run on the
// headless shell, whose loop thread stands in for the window's.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/keep_on_top.hpp"
#include "app/program.hpp"
#include "app/runtime.hpp"
#include "commands/command.hpp"
#include "dictation/commands.hpp"
#include "dictation/helper_bridge.hpp"
#include "documents/commands.hpp"
#include "documents/project_documents.hpp"
#include "platform/clock.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/processes.hpp"
#include "shell/headless.hpp"
#include "speech/commands.hpp"
#include "speech/piper_runner.hpp"
#include "speech/speech_command.hpp"
#include "support/inventory.hpp"

using namespace parlowick;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A hostile peer: what it puts in place of the helper or the engine, and what starts it.
struct Peer {
  std::string helper;  // the dictation helper's script; empty: a helper that only says ready
  std::string engine;  // the speech engine's script; empty: the engine answers nothing
  std::function<void(struct Program&)> provoke;
  std::function<void(const fs::path& home)> setup = {};  // before the program starts
};

// The program's dictation, speech, documents and keep-on-top commands on the headless shell.
struct Program {
  explicit Program(const Peer& peer) {
    root = fs::temp_directory_path() / ("parlowick-peers-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path res = root / "R" / "resources";
    write_file(res / dictation::helper_file_name(),
               "#!/bin/sh\n" + (peer.helper.empty() ? "echo '{\"type\":\"ready\"}'\nexec cat >/dev/null\n" : peer.helper),
               true);
    write_file(res / "piper" / speech::piper_engine_file_name(),
               "#!/bin/sh\n" + (peer.engine.empty() ? "exec cat >/dev/null\n" : peer.engine), true);
    write_file(res / "piper" / std::string(speech::kDefaultVoice), "voice=en-gb\n");
    fs::create_directories(root / "home");
    if (peer.setup) peer.setup(root / "home");

    shell::HeadlessOptions o;
    o.resource_dir = root / "R";
    o.app_data_dir = root / "data";
    shell = std::make_unique<shell::HeadlessShell>(o);
    speech::PiperOptions po;
    po.temp_dir = root;
    po.answer_limit = 2s;
    po.one_shot_limit = 5s;
    piper = std::make_unique<speech::PiperRunner>(*processes, clock, po);
    auto table = dictation::dictation_commands(dictation);
    commands::append(table, speech::speech_commands(*piper, std::nullopt));
    documents::DocumentsOptions d;
    d.user_folder = [home = root / "home"] { return std::optional<fs::path>(home); };
    commands::append(table, documents::documents_commands(d));
    commands::append(table, app::keep_on_top_commands(keeper));
    app::Lifecycle lifecycle;
    lifecycle.shutdown_dictation_helper = [this] { dictation.shutdown(); };
    program = std::make_unique<app::Program>(runtime, std::move(table), std::move(lifecycle));
    shell->start(program->hooks());
  }
  ~Program() {
    shell->exit(0);
    shell->join();
    runtime.shutdown();
    program.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::future<shell::Answer> invoke(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return shell->invoke(name, std::move(args));
  }

  fs::path root;
  std::unique_ptr<shell::HeadlessShell> shell;
  std::unique_ptr<platform::Processes> processes = platform::make_processes();
  platform::SteadyClock clock;
  dictation::DictationBridge dictation{*processes, clock};
  std::unique_ptr<speech::PiperRunner> piper;
  platform::fake::FakeDesktop desktop;
  app::KeepOnTop keeper{desktop};
  app::Runtime runtime;
  std::unique_ptr<app::Program> program;
  std::vector<std::future<shell::Answer>> pending;
};

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
  double growth_mib = 0;
  std::size_t peak_threads = 0;
  std::size_t peak_pool_threads = 0;
  std::size_t threads_before = 0;
};

// keep_on_top_state round trips, one every 10 ms over the span, with memory and threads sampled.
Figures measure(const Peer& peer, std::chrono::milliseconds span = 4s) {
  Figures f;
  Program p(peer);
  f.threads_before = thread_count();
  if (peer.provoke) peer.provoke(p);
  // What the calls themselves hold (the page's side) is not the program's growth.
  const auto rss_before = resident_bytes();
  std::vector<double> ms;
  std::uint64_t rss_peak = rss_before;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = p.invoke("keep_on_top_state");
    if (answer.wait_for(30s) != std::future_status::ready) break;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    f.peak_threads = std::max(f.peak_threads, thread_count());
    rss_peak = std::max(rss_peak, resident_bytes());
    std::this_thread::sleep_for(10ms);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    f.median_ms = ms[ms.size() / 2];
    f.p95_ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
  f.growth_mib = static_cast<double>(rss_peak - rss_before) / (1024.0 * 1024.0);
  f.peak_pool_threads = p.runtime.peak_blocking_threads();
  return f;
}

Figures& quiet() {
  static Figures figures = measure(Peer{"", "", [](Program& p) { (void)p.invoke("prepare_native_dictation").wait_for(10s); }});
  return figures;
}

void report(benchmark::State& state, const Peer& peer) {
  const Figures q = quiet();
  Figures f;
  for (auto _ : state) f = measure(peer);
  state.counters["quiet_median_ms"] = q.median_ms;
  state.counters["median_ms"] = f.median_ms;
  state.counters["p95_ms"] = f.p95_ms;
  state.counters["ratio_to_quiet"] = q.median_ms > 0 ? f.median_ms / q.median_ms : 0;
  state.counters["rss_growth_MiB"] = f.growth_mib;
  state.counters["threads_peak"] = static_cast<double>(f.peak_threads);
  state.counters["threads_before"] = static_cast<double>(f.threads_before);
  state.counters["pool_threads_peak"] = static_cast<double>(f.peak_pool_threads);
}

void prepare(Program& p) { p.pending.push_back(p.invoke("prepare_native_dictation")); }

void BM_Quiet(benchmark::State& state) { report(state, Peer{"", "", prepare}); }

void BM_SilentHelper(benchmark::State& state) { report(state, Peer{"sleep 3600\n", "", prepare}); }

void BM_FailingHelperWithChildHoldingItsPipe(benchmark::State& state) {
  report(state, Peer{"echo '{\"type\":\"error\",\"message\":\"No microphone\"}'\nsleep 30\n", "", prepare});
}

void BM_LevelFlood(benchmark::State& state) {
  report(state, Peer{"echo '{\"type\":\"ready\"}'\nwhile :; do echo '{\"type\":\"level\",\"level\":7}'; done\n", "",
                     prepare});
}

void BM_ReadyFlood(benchmark::State& state) { report(state, Peer{"exec yes '{\"type\":\"ready\"}'\n", "", prepare}); }

void BM_EngineErrorFlood(benchmark::State& state) {
  report(state, Peer{"", "case \"$*\" in *--json-input*) exit 3;; esac\nexec yes EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE >&2\n",
                     [](Program& p) { p.pending.push_back(p.invoke("synthesize_piper_speech", {{"text", "x"}, {"rate", 1}})); }});
}

void BM_TenThousandSpeechCalls(benchmark::State& state) {
  report(state, Peer{"", "", [](Program& p) {
                       for (int i = 0; i < 10000; ++i) {
                         p.pending.push_back(p.invoke("synthesize_piper_speech", {{"text", "x"}, {"rate", 1}}));
                       }
                     }});
}

void write_large_inventory(const fs::path& home) {
  const auto project = *documents::project_folder([home] { return std::optional<fs::path>(home); });
  write_file(documents::inventory_path(project), parlowick::testing::large_inventory_json(150000));
}

void BM_LargeInventory(benchmark::State& state) {
  report(state, Peer{"", "",
                     [](Program& p) {
                       for (int i = 0; i < 3; ++i) p.pending.push_back(p.invoke("list_project_documents"));
                     },
                     write_large_inventory});
}

}  // namespace

BENCHMARK(BM_Quiet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilentHelper)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailingHelperWithChildHoldingItsPipe)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadyFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineErrorFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandSpeechCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeInventory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
