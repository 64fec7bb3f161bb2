// Peak memory of reading large JSON from outside: an inventory and a helper line whose bulk sits
// under keys no record uses. Reading the whole tree is the baseline; the readers keep only what
// their records use. Linux only: the peak comes from /proc.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "dictation/helper_message.hpp"
#include "documents/inventory.hpp"
#include "util/strict_json.hpp"

namespace {

using namespace parlowick;

long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}
// Resets the peak to the present resident size (Linux).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One file entry of the inventory, about 250 bytes.
const std::string kEntry =
    R"({"dropboxPath":"/Brindlefox Games/The Hollow Tide/Design/notes.txt","localRelativePath":"Design/notes.txt",)"
    R"("revisionId":"015f3a","contentHash":"ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12",)"
    R"("downloadedAt":"2024-05-01T10:00:00Z","byteCount":42,"status":"synced","seen":[1,2,3,4,5,6,7,8]})";

// A document of about `bytes`: `body` repeated inside an array under `key`, around `head` and `tail`.
std::string document(std::size_t bytes, const std::string& head, const std::string& body, const std::string& tail) {
  std::string text = head;
  text.reserve(bytes + 1024);
  while (text.size() < bytes) {
    text += body;
    text += ',';
  }
  text += body;
  text += tail;
  return text;
}

constexpr const char* kManifestHead =
    R"({"projectName":"The Hollow Tide","dropboxRoot":"/Brindlefox Games/The Hollow Tide",)"
    R"("workspacePath":"C:\\Users\\ada\\Documents","createdAt":"1714550000","uploadEnabled":true,)";

// 0: 32 MiB of numbers under an unknown key; 1: 32 MiB of file entries.
std::string inventory(std::int64_t kind) {
  const std::size_t size = std::size_t{32} << 20;
  if (kind == 0) return document(size, kManifestHead + std::string(R"("files":[)") + kEntry + R"(],"x":[)", "1", "]}");
  return document(size, kManifestHead + std::string(R"("files":[)"), kEntry, "]}");
}

template <class Read>
void measure(benchmark::State& state, const std::string& text, Read read) {
  long growth = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const long before = status_kib("VmRSS:");
    if (!read(text)) {
      state.SkipWithError("the document was not read");
      return;
    }
    growth = std::max(growth, status_kib("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

void BM_InventoryWholeTree(benchmark::State& state) {
  const std::string text = inventory(state.range(0));
  measure(state, text, [](const std::string& t) { return json::parse_strict(t).value.has_value(); });
}
void BM_InventoryRecords(benchmark::State& state) {
  const std::string text = inventory(state.range(0));
  measure(state, text, [](const std::string& t) { return documents::parse_manifest(t).ok(); });
}

// A 10 MB helper line whose bulk is numbers under an unknown key (the reader caps lines at 1 MiB;
// the decoder alone is measured here).
std::string helper_line() { return document(std::size_t{10} * 1000 * 1000, R"({"type":"ready","x":[)", "1", "]}"); }

void BM_HelperLineWholeTree(benchmark::State& state) {
  measure(state, helper_line(), [](const std::string& t) { return json::parse_strict(t).value.has_value(); });
}
void BM_HelperLineRecord(benchmark::State& state) {
  measure(state, helper_line(), [](const std::string& t) { return dictation::decode_helper_message(t).has_value(); });
}

BENCHMARK(BM_InventoryWholeTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InventoryRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HelperLineWholeTree)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HelperLineRecord)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
