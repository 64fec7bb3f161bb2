// Download and verification of an installer over loopback: throughput, and peak memory that
// must not grow with the installer's size (the body is streamed to disk and hashed as it comes).

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/sha256.hpp"
#include "updater/loopback_server.hpp"
#include "updater/updater_fixture.hpp"

namespace {

using namespace parlowick;

// Peak resident memory since the last reset, in KiB (Linux).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DownloadAndVerify(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
  const std::string block = test::pattern_bytes(64 * 1024 + 7);  // an odd length, so pieces shift
  auto sha = platform::make_sha256();
  for (std::uint64_t at = 0; at < size;) {
    std::size_t offset = static_cast<std::size_t>(at % block.size());
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - offset, size - at));
    sha->update(std::span(reinterpret_cast<const std::uint8_t*>(block.data()) + offset, n));
    at += n;
  }
  const std::string digest = platform::to_hex(sha->finish());

  test::LoopbackServer server;
  test::Route installer(200, {}, {}, true);
  installer.generated = size;
  installer.generator_block = block;
  server.route("/setup.exe", installer);
  server.route(
      "/latest.json",
      test::Route(200, {},
                  nlohmann::json{
                      {"version", "9.0.0"}, {"url", server.origin() + "/setup.exe"}, {"size", size}, {"sha256", digest}}
                      .dump()));
  test::ScratchDir scratch("bench");
  updater::Config config;
  config.env = test::env_of({{"VZK_UPDATE_DEV", "1"}, {"PARLOWICK_UPDATE_FEED", server.origin() + "/latest.json"}});
  config.temp_dir = [p = scratch.path()] { return p; };
  // Stop right after the verified download and the script: nothing is started.
  config.launch = [](const std::filesystem::path&) -> Status { return fail("stopped for the benchmark"); };
  platform::SteadyClock clock;
  updater::Updater u(clock, updater::system_config(config));
  test::ExitTimingApp app;
  if (u.check(true).kind != "available") {
    state.SkipWithError("the feed was not read");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    reset_peak_rss();
    Status s = u.install(app);
    peak = std::max(peak, peak_rss_kib());
    if (s.error() != "stopped for the benchmark") {
      state.SkipWithError(s.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_DownloadAndVerify)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
