// The bar in the real window (development builds: it needs --automation): how soon after the last
// word the typing starts, and what the idle web process costs. Figures only.
//   pause_to_typed_ms: from the helper's last words reaching the page to the first character in
//     the X receiver in front; beyond_pause_ms is that less the bar's configured pause (goal:
//     under 100 ms).
//   web_process_cpu_pct: the idle web process's CPU over a minute, in % of one core (goal < 1 %).
//   request_to_playing_ms: from a read request (a text dropped on the bar; the read hotkey over
//     another client's selection) to the first chunk's audio element playing; beyond_engine_ms
//     is that less the Piper stand-in's own synthesis time (from its log) and the bar's fixed
//     150 ms start delay. The first read starts the engine; later ones find it running (warm_*);
//     warm_blob_url_to_playing_ms is the media element's own share.
//   huge text (BM_HugeTextDrop/box_off, /box_on): a 20 MB .txt dragged onto the bar from another
//     client over XDND, with "Show words under the bar" off and on, after a short text was read in
//     the same window. drop_to_reading_ms runs from
//     the drag's start to the status "Reading part 1 of …"; longest_gap_ms is the page's longest
//     wait between two runs of a 5 ms timer from the drop to one second after the reading
//     started (goal: reading within 2 s, gaps under 100 ms); box_chars is what the box shows.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/bar_session.hpp"
#include "typing/x11_session.hpp"

namespace {

using namespace parlowick::e2e;
using nlohmann::json;

// The program's web processes: its children named WebKitWebProcess.
std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == program) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// User + system CPU time of a process, in clock ticks.
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

void BM_WebProcessIdleCpu(benchmark::State& state) {
  Watchdog watchdog(std::chrono::seconds(120));
  Desktop desktop;
  if (!desktop.ok()) return state.SkipWithError(desktop.error().c_str());
  ProgramCopy copy("bench-idle");
  BarSession bar(copy, &watchdog);
  if (!bar.wait_for_page()) return state.SkipWithError("the page never came up");
  const auto program = bar.program_pid();
  if (!program) return state.SkipWithError("no program");
  std::this_thread::sleep_for(3s);  // let the page settle after start-up
  const auto webs = web_processes(*program);
  if (webs.empty()) return state.SkipWithError("no web process found");
  const auto window = std::chrono::seconds(60);
  for (auto _ : state) {
    long long before = 0, after = 0;
    for (const pid_t p : webs) before += cpu_ticks(p);
    std::this_thread::sleep_for(window);
    for (const pid_t p : webs) after += cpu_ticks(p);
    const double seconds = static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    state.counters["web_process_cpu_pct"] = 100.0 * seconds / static_cast<double>(window.count());
  }
  bar.end();
}
BENCHMARK(BM_WebProcessIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PauseToTyped(benchmark::State& state) {
  Watchdog watchdog(std::chrono::seconds(90));
  Desktop desktop;
  if (!desktop.ok()) return state.SkipWithError(desktop.error().c_str());
  ProgramCopy copy("bench-pause");
  copy.write_helper_script(R"(start: write {"type":"listening"}
start: sleep 200
start: write {"type":"speech","text":"measure the pause","isFinal":false}
start: sleep 100
start: write {"type":"speech","text":"measure the pause please","isFinal":true}
)");
  BarSession bar(copy, &watchdog);
  if (!bar.wait_for_page()) return state.SkipWithError("the page never came up");
  // The page notes when each word arrives, on the wall clock this process reads too.
  bar.driver().execute(R"(
    window.__benchLastWord = 0;
    window.__PARLOWICK__.listen('native-speech', () => { window.__benchLastWord = Date.now(); });)");
  parlowick::testing::Child receiver({RECEIVER_PATH, "--title", "Bench Notes"});
  watchdog.guard_process(receiver.pid());
  if (!receiver.wait_for_output("ready ", 10s)) return state.SkipWithError("no receiver");
  const unsigned long window = std::stoul(receiver.output().substr(6));
  receiver.clear_output();
  if (!desktop.activate(window)) return state.SkipWithError("the receiver is not in front");
  const bool seen = bar.wait_for_target("Bench Notes");
  if (!seen) return state.SkipWithError("the program never saw the receiver in front");
  // The bar shows its pause (the countdown, "2.0s") while idle.
  const json pause = bar.driver().execute(
      "const c = document.querySelector('.countdown-display'); return c ? parseFloat(c.textContent) : null;");
  for (auto _ : state) {
    desktop.tap("F23");
    if (!wait_until([&] { return !receiver.output().empty(); }, 20s)) {
      return state.SkipWithError("nothing was typed (is the bar's page in?)");
    }
    const auto typed_at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const json last_word = bar.driver().execute("return window.__benchLastWord;");
    const double delay = static_cast<double>(typed_at - last_word.get<long long>());
    state.counters["pause_to_typed_ms"] = delay;
    if (pause.is_number()) {
      state.counters["configured_pause_ms"] = pause.get<double>() * 1000.0;
      state.counters["beyond_pause_ms"] = delay - pause.get<double>() * 1000.0;
    }
  }
  bar.end();
}
BENCHMARK(BM_PauseToTyped)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr double kStartDelayMs = 150;

// The Piper stand-in of a program copy logs its requests; the synthesis times it noted, in ms.
class EngineLog {
 public:
  explicit EngineLog(const ProgramCopy& copy) : path_(copy.root() / "piper.log") {
    std::ofstream(copy.resources() / "piper" / "en_GB-cori-high.onnx", std::ios::app)
        << "\nlog=" << path_.string() << "\n";
  }
  std::vector<double> synthesis_ms() const {
    std::vector<double> times;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("synthesized ", 0) == 0) times.push_back(std::stod(line.substr(12)) / 1000.0);
    }
    return times;
  }

 private:
  fs::path path_;
};

// Wall-clock milliseconds, as the page's performance.timeOrigin + performance.now() counts them.
double now_ms() {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) /
         1000.0;
}

// Notes in the page when the next media element starts playing and when the next blob: URL is
// made (the audio arriving in the page), on the wall clock; reset() clears both.
const char* const kFirstAudioRecorder = R"(
  const now = () => performance.timeOrigin + performance.now();
  window.__bench = { playing: 0, url: 0 };
  const makeUrl = URL.createObjectURL;
  URL.createObjectURL = function () {
    window.__bench.url ||= now();
    return makeUrl.apply(this, arguments);
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    this.addEventListener('playing', () => { window.__bench.playing ||= now(); }, { once: true });
    return play.apply(this, arguments);
  };)";

// Figures of several reads: the first starts the engine and the media pipeline, later ones do not.
struct FirstAudio {
  std::vector<double> totals, beyond, url_to_playing;

  // Waits for the read that began at `requested` to play; false when it never did.
  bool measure(BarSession& bar, const EngineLog& log, std::size_t synthesised_before, double requested) {
    json times;
    if (!wait_until(
            [&] {
              times = bar.driver().execute("return window.__bench;");
              return times.value("playing", 0.0) > 0;
            },
            20s)) {
      return false;
    }
    const auto synthesis = log.synthesis_ms();
    if (synthesis.size() <= synthesised_before) return false;
    const double playing = times.value("playing", 0.0);
    totals.push_back(playing - requested);
    beyond.push_back(playing - requested - synthesis[synthesised_before] - kStartDelayMs);
    if (times.value("url", 0.0) > 0) url_to_playing.push_back(playing - times.value("url", 0.0));
    bar.driver().execute("window.__bench.playing = 0; window.__bench.url = 0;");
    // Let the reading end, so that the next one is measured alone.
    wait_until([&] { return bar.attribute_of("main.voice-floater", "title").value_or("").rfind("Finished", 0) == 0; },
               20s);
    return true;
  }

  void report(benchmark::State& state) const {
    if (totals.empty()) return;
    const auto mean = [](const std::vector<double>& v, std::size_t from) {
      double sum = 0;
      for (std::size_t i = from; i < v.size(); ++i) sum += v[i];
      return v.size() > from ? sum / static_cast<double>(v.size() - from) : 0.0;
    };
    state.counters["first_request_to_playing_ms"] = totals.front();
    state.counters["first_beyond_engine_ms"] = beyond.front();
    state.counters["warm_request_to_playing_ms"] = mean(totals, 1);
    state.counters["warm_beyond_engine_ms"] = mean(beyond, 1);
    // Of that, the media element's own share: from the audio's blob: URL to it playing.
    state.counters["warm_blob_url_to_playing_ms"] = mean(url_to_playing, 1);
  }
};

const std::vector<std::string> kOrdinals = {"first", "second", "third", "fourth", "fifth", "sixth"};

// Each read drops a new one-chunk text (the player keeps what it synthesised before).
void BM_DropToFirstAudio(benchmark::State& state) {
  Watchdog watchdog(std::chrono::seconds(120));
  Desktop desktop;
  if (!desktop.ok()) return state.SkipWithError(desktop.error().c_str());
  ProgramCopy copy("bench-drop");
  const EngineLog log(copy);
  BarSession bar(copy, &watchdog);
  if (!bar.wait_for_page()) return state.SkipWithError("the page never came up");
  if (!wait_until([&] { return bar.driver().find("main.voice-floater").has_value(); }, 20s)) {
    return state.SkipWithError("the bar was never drawn");
  }
  bar.driver().execute(kFirstAudioRecorder);
  FirstAudio figures;
  for (auto _ : state) {
    for (const auto& ordinal : kOrdinals) {
      const std::size_t before = log.synthesis_ms().size();
      const json requested =
          bar.driver().execute(R"(
        const transfer = new DataTransfer();
        transfer.setData('text/plain', arguments[0]);
        const at = performance.timeOrigin + performance.now();
        document.querySelector('.voice-shell').dispatchEvent(
          new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
        return at;)",
                               json::array({"This is the " + ordinal + " reading of a dropped text."}));
      if (!figures.measure(bar, log, before, requested.get<double>())) return state.SkipWithError("no audio played");
    }
  }
  figures.report(state);
  bar.end();
}
BENCHMARK(BM_DropToFirstAudio)->Iterations(1)->Unit(benchmark::kMillisecond);

// Merges `settings` into the stored settings record and reloads the page; whether it came back.
bool reload_with_settings(BarSession& bar, const json& settings) {
  bar.driver().execute(R"(
    const key = 'brindlefox-voice-settings-v2:Primary Reader';
    let stored = {};
    try { stored = JSON.parse(localStorage.getItem(key)) || {}; } catch {}
    localStorage.setItem(key, JSON.stringify({ ...stored, ...arguments[0] }));
    window.__benchOldPage = true;
    location.reload();)",
                       json::array({settings}));
  return wait_until(
      [&] {
        try {
          return bar.driver().execute(
                     "return !window.__benchOldPage && !!document.querySelector("
                     "'main.voice-floater') && !!window.__PARLOWICK__;") == true;
        } catch (const WebDriverError&) {
          return false;
        }
      },
      20s);
}

// The read hotkey pressed over another client's selection: the copy through the clipboard, then
// the reading. Each read selects a new text in a new client.
void BM_ReadHotkeyToFirstAudio(benchmark::State& state) {
  Watchdog watchdog(std::chrono::seconds(150));
  Desktop desktop;
  if (!desktop.ok()) return state.SkipWithError(desktop.error().c_str());
  if (std::system("xmodmap -e 'keycode 202 = F24'") != 0) return state.SkipWithError("cannot map F24");
  ProgramCopy copy("bench-selection");
  const EngineLog log(copy);
  BarSession bar(copy, &watchdog);
  if (!bar.wait_for_page()) return state.SkipWithError("the page never came up");
  const bool reloaded = reload_with_settings(bar, json{{"readHotkey", "F24"}});
  if (!reloaded) return state.SkipWithError("the page never came back with the read hotkey");
  bar.driver().execute(kFirstAudioRecorder);
  FirstAudio figures;
  for (auto _ : state) {
    for (const auto& ordinal : kOrdinals) {
      const std::string title = "Bench " + ordinal;
      parlowick::testing::Child editor(
          {CLIPBOARD_PEER, "--title", title, "--selected", "This is the " + ordinal + " reading of a selection."});
      watchdog.guard_process(editor.pid());
      if (!editor.wait_for_output("ready ", 10s)) return state.SkipWithError("the editor did not start");
      const unsigned long window = std::stoul(editor.output().substr(editor.output().find("ready ") + 6));
      if (!desktop.activate(window) || !bar.wait_for_target(title)) {
        return state.SkipWithError("the editor is not in front");
      }
      const std::size_t before = log.synthesis_ms().size();
      const double requested = now_ms();
      desktop.tap("F24");
      if (!figures.measure(bar, log, before, requested)) return state.SkipWithError("no audio played");
    }
  }
  figures.report(state);
  bar.end();
}
BENCHMARK(BM_ReadHotkeyToFirstAudio)->Iterations(1)->Unit(benchmark::kMillisecond);

// Paragraphs of a few sentences each, numbered, up to `bytes`.
std::string huge_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 4096);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    for (int s = 0; s < 12; ++s) {
      text += "Paragraph " + std::to_string(i) + " has sentence " + std::to_string(s) +
              ", which says a few plain words about nothing much. ";
    }
    text += "\n\n";
  }
  return text;
}

// Notes the page's longest event-loop gap (a 5 ms timer chain) and when reading starts.
const char* const kGapProbe = R"(
  const now = () => performance.timeOrigin + performance.now();
  const probe = { dropped: 0, delivered: 0, labelled: 0, reading: 0 };
  Object.assign(probe, { longest: 0, longestEnd: 0, over100: 0, last: now() });
  window.__benchGaps = probe;
  const tick = () => {
    const at = now();
    if (probe.dropped && (!probe.reading || at < probe.reading + 1000)) {
      if (at - probe.last > probe.longest) {
        probe.longest = at - probe.last;
        probe.longestEnd = at;
      }
      if (at - probe.last > 100) probe.over100 += 1;
    }
    probe.last = at;
    setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  window.__PARLOWICK__.listen('files-dropped', () => { probe.delivered ||= now(); });
  const bar = document.querySelector('main.voice-floater');
  new MutationObserver(() => {
    if (!probe.labelled && bar.title.startsWith('Reading huge')) probe.labelled = now();
    if (!probe.reading && bar.title.startsWith('Reading part ')) probe.reading = now();
  }).observe(bar, { attributes: true, attributeFilter: ['title'] });
  return true;)";

// A 20 MB .txt dragged in from another client, with the reading-source box off (0) and on (1).
void BM_HugeTextDrop(benchmark::State& state) {
  const bool box = state.range(0) != 0;
  Watchdog watchdog(std::chrono::seconds(400));
  Desktop desktop;
  if (!desktop.ok()) return state.SkipWithError(desktop.error().c_str());
  ProgramCopy copy(box ? "bench-huge-box" : "bench-huge");
  const fs::path file = copy.root() / "huge.txt";
  std::ofstream(file, std::ios::binary) << huge_text(20u * 1024 * 1024);
  BarSession bar(copy, &watchdog);
  if (!bar.wait_for_page()) return state.SkipWithError("the page never came up");
  if (!reload_with_settings(bar, json{{"showTextUnderBar", box}, {"speechRate", 1.6}})) {
    return state.SkipWithError("the page never came back with the setting");
  }
  if (bar.driver().execute(kGapProbe) != true) return state.SkipWithError("no probe in the page");
  // A window's first drop and first sound start parts of WebKit and GStreamer (some hundred ms each,
  // whatever the text): a short text read first leaves the huge one's own cost.
  const fs::path small = copy.root() / "small.txt";
  std::ofstream(small, std::ios::binary) << "A few words to start the voice.";
  parlowick::testing::Child warm({DRAG_SOURCE, "--pid", std::to_string(bar.program_pid().value_or(0)), small.string()});
  watchdog.guard_process(warm.pid());
  const char* const read_through = "return window.__benchGaps.reading > 0 && "
                                    "!document.querySelector('main.voice-floater').title.startsWith('Reading');";
  if (!wait_until([&] { return bar.driver().execute(read_through) == true; }, 60s)) {
    return state.SkipWithError("the short text was never read through");
  }
  std::this_thread::sleep_for(1s);
  for (auto _ : state) {
    bar.driver().execute(
        "Object.assign(window.__benchGaps, { delivered: 0, labelled: 0, reading: 0, longest: 0, longestEnd: 0, "
        "over100: 0, dropped: 1, last: performance.timeOrigin + performance.now() });");
    const double dropped = now_ms();
    parlowick::testing::Child drag(
        {DRAG_SOURCE, "--pid", std::to_string(bar.program_pid().value_or(0)), file.string()});
    watchdog.guard_process(drag.pid());
    json probe;
    const bool started = wait_until(
        [&] {
          try {
            probe = bar.driver().execute("return window.__benchGaps;");
          } catch (const WebDriverError&) {
            return false;
          }
          return probe.value("reading", 0.0) > 0 && now_ms() > probe.value("reading", 0.0) + 1000;
        },
        300s);
    if (!started) return state.SkipWithError("reading never started");
    state.counters["drop_to_reading_ms"] = probe.value("reading", 0.0) - dropped;
    // Its shares: the window reading the file and handing its bytes to the page; the page
    // preparing the text, up to the status naming the file.
    state.counters["drop_to_page_ms"] = probe.value("delivered", 0.0) - dropped;
    state.counters["page_to_label_ms"] = probe.value("labelled", 0.0) - probe.value("delivered", 0.0);
    state.counters["longest_gap_ms"] = probe.value("longest", 0.0);
    // Where the longest gap ended, from the drag's start; and how many gaps passed 100 ms.
    state.counters["longest_gap_end_ms"] = probe.value("longestEnd", 0.0) - dropped;
    state.counters["gaps_over_100ms"] = probe.value("over100", 0.0);
    const json shown = bar.driver().execute(
        "const box = document.querySelector('.reading-source'); return box ? box.textContent.length : 0;");
    state.counters["box_chars"] = shown.get<double>();
    bar.screenshot(box ? "bench-huge-text-box" : "bench-huge-text");
  }
  bar.end();
}
BENCHMARK(BM_HugeTextDrop)->ArgName("box")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
