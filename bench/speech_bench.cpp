// Speech engine and dictation helper figures:
// - time to WAV for one 140-character chunk through the warm resident engine, and through a
//   one-shot run of the same engine (the ratio is what the resident engine is for);
// - decoding throughput of the dictation helper's lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dictation/helper_bridge.hpp"
#include "dictation/helper_message.hpp"
#include "speech/piper_runner.hpp"
#include "speech/speech_command.hpp"

namespace {

using namespace parlowick;
namespace fs = std::filesystem;

const std::string kChunk =
    "The quick brown fox jumps over the lazy dog, then pauses by the river to watch the boats drift slowly past the old mill.";

std::string chunk140() {
  std::string s = kChunk;
  while (s.size() < 140) s += " More.";
  return s.substr(0, 140);
}

fs::path piper_folder() { return fs::path(PIPER_RESOURCES_DIR); }
fs::path model() { return piper_folder() / std::string(speech::kDefaultVoice); }

void BM_ResidentEngineWarm(benchmark::State& state) {
  auto processes = platform::make_processes();
  platform::SteadyClock clock;
  speech::PiperRunner runner(*processes, clock);
  const std::string text = chunk140();
  if (!runner.synthesize(piper_folder(), model(), text, 1.0).ok()) {
    state.SkipWithError("the engine did not answer");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto wav = runner.synthesize_with_server(piper_folder(), model(), text, "1");
    if (!wav.ok()) {
      state.SkipWithError("the resident engine failed");
      return;
    }
    bytes += wav->size();
  }
  state.counters["wav_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ResidentEngineWarm)->Unit(benchmark::kMillisecond);

void BM_OneShotRun(benchmark::State& state) {
  auto processes = platform::make_processes();
  platform::SteadyClock clock;
  speech::PiperRunner runner(*processes, clock);
  const std::string text = chunk140();
  for (auto _ : state) {
    auto wav = runner.synthesize_once(piper_folder(), model(), text, "1");
    if (!wav.ok()) {
      state.SkipWithError(wav.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(wav->data());
  }
}
BENCHMARK(BM_OneShotRun)->Unit(benchmark::kMillisecond);

std::vector<std::string> helper_lines() {
  return {
      R"({"type":"level","level":1234})",
      R"({"type":"speech","text":"so I was thinking we could meet","isFinal":false})",
      R"({"type":"level","level":87})",
      R"({"type":"speech","text":"so I was thinking we could meet on Thursday afternoon.","isFinal":true})",
      R"({"type":"notice","message":"Listening in English (United Kingdom)."})",
      R"(["level",null,null,null,4021])",
      R"({"type":"ready"})",
  };
}

void BM_HelperLineDecoding(benchmark::State& state) {
  const auto lines = helper_lines();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto m = dictation::decode_helper_message(line);
      auto e = dictation::effect_of(*m);
      benchmark::DoNotOptimize(e);
      bytes += line.size() + 1;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HelperLineDecoding);

// The whole reader: line splitting, UTF-8 check, decoding, signals and event payloads.
class MemoryOutput final : public platform::PipeReader {
 public:
  explicit MemoryOutput(const std::string& data) : data_(data) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  const std::string& data_;
  std::size_t at_ = 0;
};

class NullApp final : public shell::App {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override { return fail("no"); }
  Status emit_all(std::string_view, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    return ok();
  }
  Status emit_to(std::string_view, std::string_view, std::string) override { return ok(); }
  Result<fs::path> app_data_dir() override { return fail("no"); }
  Result<fs::path> resource_dir() override { return fail("no"); }
  bool exit(int) override { return true; }
  void post(std::function<void()> fn) override { fn(); }
};

void BM_HelperReader(benchmark::State& state) {
  std::string stream;
  const auto lines = helper_lines();
  for (int i = 0; i < 1000; ++i) stream += lines[static_cast<std::size_t>(i) % lines.size()] + "\r\n";
  NullApp app;
  for (auto _ : state) {
    auto [sender, receiver] = util::make_channel<dictation::HelperSignal>();
    dictation::read_helper_messages(std::make_unique<MemoryOutput>(stream), std::move(sender), &app);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1000));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_HelperReader);

}  // namespace
