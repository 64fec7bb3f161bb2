// Dictation on Linux with the real helper and real audio. Figures only.
//
// Twenty ordinary dictation sentences are spoken by festival's HTS voice (cmu_us_slt_arctic_hts, the
// most natural English voice Debian ships), padded with silence, and played into the tests' private
// PulseAudio server (its virtual microphone) while the helper ($PARLOWICK_DICTATION_HELPER, else the
// build's parlowick-dictation) listens with its full language model: one start/stop per sentence,
// as a person holding the talk key. The reference ("direct") is the helper's own decoder code
// (sphinx_decoder.cpp) fed the same WAV samples in this process: no sound server, capture or lines.
//   word_error_rate_pct: word-level edit distance over the 20 sentences (case and punctuation
//     ignored) / reference words; each sentence's hypothesis is printed, the direct one below it.
//   latency_median_ms, latency_worst_ms: from the end of the speech to the helper's final speech
//     line (goal: within 500 ms). The end of the speech is the end of the last 10 ms frame within
//     40 dB of the loudest, at the moment the sound server played it: this process plays the files
//     itself and asks the server, at every 10 ms write, how long until what it wrote is played, so
//     the time each sample left the speakers is known to a few milliseconds (paplay's start-up, or
//     the first level line, would be guesses of tens of milliseconds). latency_pct_of_speech_* is the
//     latency against the length of the spoken phrase.
//     Where it goes: engine_vad_wait_ms (end of speech -> the decoder ends the phrase, in audio time:
//     the silence its voice activity detection waits for) and engine_final_pass_ms (the piece that
//     ended the phrase: the search's closing passes and the hypothesis), both from the direct run;
//     latency_rest_ms is what is left: the capture (fragments of 50 ms) and the lines.
//     capture_delay_ms is the speech's start played -> the helper's first level line above the noise
//     (including its 100 ms level window).
//   helper_rtf: the helper's user+system CPU from ready to exit / seconds it listened (goal: <= 0.5
//     on one core); engine_rtf the direct run's CPU / seconds decoded (each file cut to the seconds
//     the helper listened to it), and helper_vs_engine their ratio, which stays comparable across
//     machines. helper_load_cpu_s is its CPU until ready (loading the model).
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dictation/helper_message.hpp"
#include "dictation/linux_helper/sphinx_decoder.hpp"
#include "support/line_process.hpp"
#include "support/virtual_microphone.hpp"
#include "support/wait.hpp"

namespace {

using namespace parlowick;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 16000;
constexpr double kLeadPad = 0.6;  // a capture that has just started loses its first few hundred ms
constexpr double kTailPad = 1.2;  // longer than any end-of-phrase wait the helper should have
constexpr auto kFinalLimit = 4s;  // after the end of the speech, then the phrase counts as missed
constexpr double kLatencyGoalMs = 500;
constexpr double kRtfGoal = 0.5;
constexpr int kLevelNoise = 3;  // the helper's levels above this are sound

const char* const kSentences[] = {
    "The weather is nice today.",
    "I would like to book a meeting for tomorrow morning.",
    "Please send me the report by the end of the week.",
    "Thank you for your help with the project.",
    "I will call you back after lunch.",
    "Can we move our meeting to next Tuesday?",
    "Remember to buy milk and bread on the way home.",
    "The train was late again this morning.",
    "I am running a few minutes late.",
    "Let me know if you have any questions.",
    "We need to finish the presentation before Friday.",
    "Thank you for your kind letter, it made my day.",
    "Please find the attached document for your review.",
    "The children are going to the park after school.",
    "I think we should talk about this tomorrow.",
    "Could you pick up the package from the post office?",
    "Happy birthday, I hope you have a wonderful day.",
    "The new office will open in the spring.",
    "I forgot my keys at home this morning.",
    "Let's have dinner together on Saturday evening.",
};
constexpr std::size_t kSentenceCount = std::size(kSentences);

std::string helper_path() {
  if (const char* p = std::getenv("PARLOWICK_DICTATION_HELPER"); p != nullptr && *p != '\0') return p;
  return HELPER_PATH;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double worst(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

// ---- Words and their error rate ----

// Lower-case words; apostrophes inside a word stay ("let's"), every other mark separates.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    while (!word.empty() && word.back() == '\'') word.pop_back();
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || (c == '\'' && !word.empty())) {
      word += static_cast<char>(std::tolower(u));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// Substitutions + deletions + insertions that turn `ref` into `hyp`.
std::size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hyp.size()];
}

// ---- Audio ----

using Samples = std::vector<std::int16_t>;

// Where the speech is: the first and one past the last sample of the 10 ms frames within 40 dB of
// the loudest frame (the voice's own breath noise stays below that).
struct Bounds {
  std::size_t begin = 0, end = 0;
};
Bounds speech_bounds(const Samples& s) {
  constexpr std::size_t kFrame = kRate / 100;
  std::vector<double> rms;
  for (std::size_t at = 0; at < s.size(); at += kFrame) {
    const std::size_t n = std::min(kFrame, s.size() - at);
    double sum = 0;
    for (std::size_t i = at; i < at + n; ++i) sum += static_cast<double>(s[i]) * s[i];
    rms.push_back(std::sqrt(sum / static_cast<double>(n)));
  }
  const double loudest = rms.empty() ? 0 : *std::max_element(rms.begin(), rms.end());
  const double floor = loudest / 100;
  Bounds b;
  const auto first = std::find_if(rms.begin(), rms.end(), [&](double v) { return v > floor; });
  const auto last = std::find_if(rms.rbegin(), rms.rend(), [&](double v) { return v > floor; });
  if (first == rms.end()) return b;
  b.begin = static_cast<std::size_t>(first - rms.begin()) * kFrame;
  b.end = std::min(s.size(), static_cast<std::size_t>(rms.rend() - last) * kFrame);
  return b;
}

// ---- Speaking the sentences ----

// Speaks each text into a WAV file of its own, a few festival runs at a time. The reasons of the
// ones that failed.
std::vector<std::string> synthesise(const std::vector<std::string>& texts, const std::vector<fs::path>& wavs) {
  constexpr std::size_t kAtOnce = 4;
  std::vector<std::string> failures;
  for (std::size_t from = 0; from < texts.size(); from += kAtOnce) {
    std::vector<std::pair<std::size_t, std::future<testing::RunResult>>> running;
    for (std::size_t i = from; i < std::min(texts.size(), from + kAtOnce); ++i) {
      fs::path text_file = wavs[i];
      text_file.replace_extension(".txt");
      std::ofstream(text_file) << texts[i] << "\n";
      running.emplace_back(i, std::async(std::launch::async, [wav = wavs[i].string(), text = text_file.string()] {
                             return testing::run_program(
                                 {"/usr/bin/text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)", "-F",
                                  std::to_string(kRate), "-otype", "riff", "-o", wav, text},
                                 {}, 60s);
                           }));
    }
    for (auto& [i, run] : running) {
      const testing::RunResult result = run.get();
      if (!result.started) {
        failures.push_back("cannot start text2wave");
      } else if (!result.ok()) {
        failures.push_back("text2wave " + std::string(result.timed_out ? "did not finish" : "failed") + ": " +
                           texts[i] + " " + result.output);
      }
    }
  }
  return failures;
}

// ---- The helper ----

// A message of the helper's and the moment its line arrived; `index` is the line's place in the output.
struct Line {
  std::size_t index;
  Clock::time_point at;
  dictation::HelperMessage message;
};

// The helper as a child process; its lines are timed by a reader thread of their own as they arrive.
class Helper {
 public:
  Helper(const std::string& path, const testing::Environment& env) : process_({path}, env) {}

  void send(const std::string& command) { process_.send(command); }
  // The number of output lines so far.
  std::size_t count() const { return process_.count(); }
  // The messages from the `first`th output line on (lines that are no message are left out).
  std::vector<Line> lines_from(std::size_t first) const {
    const auto lines = process_.lines();
    std::vector<Line> out;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (auto m = dictation::decode_helper_message(lines[i].text)) out.push_back({i, lines[i].at, std::move(*m)});
    }
    return out;
  }
  // The first message from the `first`th output line on whose type is one of `types`, waiting at
  // most `limit`.
  std::optional<Line> wait_for(std::size_t first, std::initializer_list<std::string_view> types,
                               std::chrono::milliseconds limit) {
    std::optional<Line> found;
    std::size_t next = first;
    process_.wait_for(
        [&](const std::vector<testing::LineProcess::Line>& lines) {
          for (; next < lines.size() && !found; ++next) {
            auto m = dictation::decode_helper_message(lines[next].text);
            if (m && std::find(types.begin(), types.end(), m->type) != types.end()) {
              found = Line{next, lines[next].at, std::move(*m)};
            }
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  // User + system CPU so far.
  double cpu_s() const { return process_.cpu_seconds().value_or(NAN); }

  // Says exit, ends its input and waits for it; its whole CPU time when it ended by itself in time.
  std::optional<double> finish() {
    send("exit");
    process_.close_input();
    if (!process_.wait_exit(5s)) {
      process_.kill();
      return std::nullopt;
    }
    return process_.cpu_seconds();
  }

 private:
  testing::LineProcess process_;
};

// ---- Playing into the microphone ----

// One clip given to the player, and when given samples of it were played.
class Clip {
 public:
  Clip(Samples samples, std::vector<std::size_t> marks)
      : samples_(std::move(samples)), marks_(std::move(marks)), played_at_(marks_.size()) {}
  // Drops what is not written yet (about 100 ms already queued still plays).
  void cancel() { cancelled_ = true; }
  bool finished() const { return finished_; }
  std::optional<Clock::time_point> played_at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return played_at_[i];
  }

 private:
  friend class Player;
  const Samples samples_;
  const std::vector<std::size_t> marks_;
  std::mutex mutex_;
  std::vector<std::optional<Clock::time_point>> played_at_;
  std::size_t next_ = 0;  // the player's
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
};

// Plays into the virtual microphone's sink from a thread of its own: the clips given, silence
// between them. One stream for the whole run: a null sink that gets a new stream may sleep up to two
// seconds before it plays it. After each 10 ms write, the sample just written plays once the
// server's reported latency has passed; that times each mark to a few milliseconds.
class Player {
 public:
  explicit Player(const std::string& server) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kRate * 2 / 10;  // 100 ms queued: no gap when this thread is late
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int err = 0;
    stream_ = pa_simple_new(server.c_str(), "parlowick-dictation-bench", PA_STREAM_PLAYBACK,
                            testing::SoundServer::kSink, "phrases", &spec, nullptr, &attr, &err);
    if (stream_ == nullptr) {
      error_ = std::string("cannot play into the microphone: ") + pa_strerror(err);
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Player() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool ok() const { return stream_ != nullptr && !failed_; }
  std::string error() const { return failed_ ? "playing into the microphone failed" : error_; }
  // Whether the stream is playing in real time (the first silence has been played).
  bool playing() const { return playing_; }
  std::shared_ptr<Clip> play(Samples samples, std::vector<std::size_t> marks) {
    auto clip = std::make_shared<Clip>(std::move(samples), std::move(marks));
    std::lock_guard lock(mutex_);
    queue_.push_back(clip);
    return clip;
  }

 private:
  void run() {
    constexpr std::size_t kChunk = kRate / 100;
    const Samples silence(kChunk, 0);
    std::size_t written = 0;
    while (!stop_) {
      std::shared_ptr<Clip> clip;
      {
        std::lock_guard lock(mutex_);
        while (!queue_.empty() &&
               (queue_.front()->cancelled_ || queue_.front()->next_ >= queue_.front()->samples_.size())) {
          queue_.front()->finished_ = true;
          queue_.erase(queue_.begin());
        }
        if (!queue_.empty()) clip = queue_.front();
      }
      const std::int16_t* data = silence.data();
      std::size_t n = kChunk;
      std::size_t clip_at = 0;
      if (clip) {
        clip_at = clip->next_;
        n = std::min(kChunk, clip->samples_.size() - clip_at);
        data = clip->samples_.data() + clip_at;
        clip->next_ += n;
      }
      int err = 0;
      if (pa_simple_write(stream_, data, n * 2, &err) < 0) {
        failed_ = true;
        return;
      }
      written += n;
      const pa_usec_t latency = pa_simple_get_latency(stream_, &err);
      const auto now = Clock::now();
      // Played so far: what was written less what is still queued.
      if (!playing_ && static_cast<double>(written) / kRate - static_cast<double>(latency) / 1e6 > 0.2) playing_ = true;
      if (!clip) continue;
      std::lock_guard lock(clip->mutex_);
      for (std::size_t m = 0; m < clip->marks_.size(); ++m) {
        if (clip->played_at_[m] || clip->marks_[m] > clip_at + n) continue;
        const double after = static_cast<double>(clip_at + n - clip->marks_[m]) / kRate;  // queued after the mark
        clip->played_at_[m] = now + std::chrono::microseconds(latency) -
                              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::string error_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Clip>> queue_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> playing_{false};
};

// ---- The decoder run directly ----

struct Direct {
  std::string text;
  double cpu_s = 0;
  std::optional<double> vad_wait_ms;  // end of speech -> phrase ended, in audio time
  double final_pass_ms = 0;           // the longest piece that ended a phrase (the search's last passes)
};

// The helper's own decoder (same settings, same phrase ends, same guesses) fed a file in this
// process, 10 ms at a time: no sound server, no capture, no lines.
Direct decode_directly(dictation::linux_helper::SphinxDecoder& decoder, const Samples& s, std::size_t speech_end) {
  Direct d;
  const double cpu0 = thread_cpu_s();
  constexpr std::size_t kChunk = kRate / 100;
  decoder.begin();
  auto add = [&](const std::string& words) {
    if (!words.empty()) d.text += (d.text.empty() ? "" : " ") + words;
  };
  for (std::size_t at = 0; at < s.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, s.size() - at);
    dictation::linux_helper::Heard heard;
    const auto t0 = Clock::now();
    decoder.feed(s.data() + at, n, heard);
    if (heard.phrases.empty()) continue;
    d.final_pass_ms = std::max(d.final_pass_ms, ms(Clock::now() - t0));
    if (!d.vad_wait_ms && at + n >= speech_end)
      d.vad_wait_ms = 1000.0 * static_cast<double>(at + n - speech_end) / kRate;
    for (const auto& p : heard.phrases) add(p);
  }
  add(decoder.finish());
  d.cpu_s = thread_cpu_s() - cpu0;
  return d;
}

// ---- One run ----

struct Sentence {
  std::string text;
  Samples audio;  // padded
  Bounds speech;  // in `audio`
  Direct direct;
  // Through the helper:
  std::string heard;
  std::optional<double> latency_ms;  // none: no final line before stop
  std::optional<double> capture_delay_ms;
  double listened_s = 0;  // from listening to stopped
  std::string failure;
};

double seconds_of(std::size_t samples) { return static_cast<double>(samples) / kRate; }

// Each sentence: the helper's line, then the direct run's below it (its silence wait and final pass).
void print_table(const std::vector<Sentence>& sentences) {
  std::printf("%2s %8s %10s %12s %6s  %s\n", "#", "speech_s", "latency_ms", "wait+pass_ms", "errors",
              "hypothesis (helper) / [direct]");
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const Sentence& s = sentences[i];
    const auto ref = words_of(s.text);
    char latency[32], parts[32];
    if (s.latency_ms) {
      std::snprintf(latency, sizeof latency, "%.0f", *s.latency_ms);
    } else {
      std::snprintf(latency, sizeof latency, "%s", "at stop");
    }
    if (s.direct.vad_wait_ms) {
      std::snprintf(parts, sizeof parts, "%.0f+%.0f", *s.direct.vad_wait_ms, s.direct.final_pass_ms);
    } else {
      std::snprintf(parts, sizeof parts, "%s", "-");
    }
    std::printf("%2zu %8.2f %10s %12s %3zu/%-2zu  %s\n", i + 1, seconds_of(s.speech.end - s.speech.begin), latency, "",
                word_errors(ref, words_of(s.heard)), ref.size(),
                s.failure.empty() ? s.heard.c_str() : s.failure.c_str());
    std::printf("%2s %8s %10s %12s %3zu/%-2zu  [%s]\n", "", "", "", parts, word_errors(ref, words_of(s.direct.text)),
                ref.size(), s.direct.text.c_str());
  }
}

void BM_Dictation(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("parlowick-dictation-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path model = PARLOWICK_SPEECH_MODEL;
  for (auto _ : state) {
    // The sentences, spoken and padded.
    std::vector<Sentence> sentences(kSentenceCount);
    std::vector<std::string> texts;
    std::vector<fs::path> spoken;
    for (std::size_t i = 0; i < kSentenceCount; ++i) {
      texts.emplace_back(kSentences[i]);
      spoken.push_back(root / ("sentence-" + std::to_string(i + 1) + ".wav"));
    }
    if (const auto failures = synthesise(texts, spoken); !failures.empty()) {
      state.SkipWithError(("festival: " + failures.front()).c_str());
      break;
    }
    bool audio_ok = true;
    for (std::size_t i = 0; i < kSentenceCount && audio_ok; ++i) {
      const auto raw = testing::read_wav_samples(spoken[i]);
      audio_ok = raw && !raw->empty();
      if (!audio_ok) break;
      Sentence& s = sentences[i];
      s.text = texts[i];
      const auto lead = static_cast<std::size_t>(kLeadPad * kRate);
      s.audio.assign(lead, 0);
      s.audio.insert(s.audio.end(), raw->begin(), raw->end());
      s.audio.resize(s.audio.size() + static_cast<std::size_t>(kTailPad * kRate), 0);
      s.speech = speech_bounds(s.audio);
    }
    if (!audio_ok) {
      state.SkipWithError("festival wrote no 16 kHz mono WAV (is festvox-us-slt-hts installed?)");
      break;
    }

    // The helper listening to the virtual microphone.
    auto& sound = testing::SoundServer::instance();
    if (!sound.ok()) {
      state.SkipWithError(("no sound server: " + sound.error()).c_str());
      break;
    }
    std::string server;
    for (const auto& [k, v] : sound.env()) {
      if (k == "PULSE_SERVER") server = v;
    }
    Helper helper(helper_path(), sound.env());
    const auto ready = helper.wait_for(0, {"ready", "error"}, 30s);
    if (!ready || ready->message.type != "ready") {
      state.SkipWithError(ready ? ("the helper: " + ready->message.message.value_or("")).c_str()
                                : "the helper did not say ready");
      break;
    }
    const double cpu_at_ready = helper.cpu_s();
    Player player(server);
    testing::wait_until([&] { return player.playing() || !player.ok(); }, 10s);
    if (!player.ok() || !player.playing()) {
      state.SkipWithError(player.ok() ? "the sound server does not play" : player.error().c_str());
      break;
    }
    double listened_s = 0;
    for (auto& s : sentences) {
      const std::size_t first = helper.count();
      helper.send("start");
      const auto listening = helper.wait_for(first, {"listening", "error"}, 5s);
      if (!listening || listening->message.type != "listening") {
        s.failure = listening ? "error: " + listening->message.message.value_or("") : "no listening line";
        helper.send("stop");
        helper.wait_for(first, {"stopped"}, 5s);
        continue;
      }
      const auto listening_at = listening->at;
      const auto clip = player.play(s.audio, {s.speech.begin, s.speech.end});
      std::optional<Clock::time_point> speech_end_at;
      // Until a final line after the end of the speech, or the limit.
      testing::wait_until(
          [&] {
            if (!speech_end_at) speech_end_at = clip->played_at(1);
            if (!speech_end_at) return clip->finished() || !player.ok();
            const auto lines = helper.lines_from(first);
            const bool final_after = std::any_of(lines.begin(), lines.end(), [&](const Line& l) {
              return l.message.type == "speech" && l.message.is_final.value_or(false) && l.at > *speech_end_at;
            });
            return final_after || Clock::now() > *speech_end_at + kFinalLimit;
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::duration<double>(seconds_of(s.audio.size()) + 10.0)),
          5ms);
      const auto speech_begin_at = clip->played_at(0);
      clip->cancel();
      const std::size_t stop_from = helper.count();
      helper.send("stop");
      const auto stopped = helper.wait_for(stop_from, {"stopped"}, 5s);
      s.listened_s = seconds((stopped ? stopped->at : Clock::now()) - listening_at);
      listened_s += s.listened_s;
      for (const auto& line : helper.lines_from(first)) {
        const auto& m = line.message;
        if (m.type == "speech" && m.is_final.value_or(false)) {
          if (!m.text || m.text->empty()) continue;
          s.heard += (s.heard.empty() ? "" : " ") + *m.text;
          if (line.index < stop_from && speech_end_at) s.latency_ms = ms(line.at - *speech_end_at);
        }
        if (m.type == "level" && m.level.value_or(0) > kLevelNoise && speech_begin_at && !s.capture_delay_ms &&
            line.at > *speech_begin_at - 50ms) {
          s.capture_delay_ms = ms(line.at - *speech_begin_at);
        }
      }
      if (!player.ok() && s.failure.empty()) s.failure = player.error();
      if (!speech_end_at && s.failure.empty()) s.failure = "the playing never reached the end of the speech";
      if (!stopped && s.failure.empty()) s.failure = "no stopped line";
    }
    const auto cpu_total = helper.finish();

    // The reference: the helper's decoder fed the files in this process, each as many seconds of it
    // as the helper listened to (speech costs more than silence: the same mix for both).
    double direct_cpu = 0, direct_audio = 0;
    {
      dictation::linux_helper::SphinxDecoder decoder;
      if (decoder.load({model, std::nullopt})) {
        state.SkipWithError("the speech model did not load (is pocketsphinx-en-us installed?)");
        break;
      }
      for (auto& s : sentences) {
        Samples heard = s.audio;
        if (s.listened_s > 0) heard.resize(std::min(heard.size(), static_cast<std::size_t>(s.listened_s * kRate)));
        s.direct = decode_directly(decoder, heard, s.speech.end);
        direct_cpu += s.direct.cpu_s;
        direct_audio += seconds_of(heard.size());
      }
    }

    // Figures.
    std::size_t ref_words = 0, errors = 0, direct_errors = 0, missed = 0;
    std::vector<double> latency, latency_pct, capture, vad_wait, final_pass, rest;
    for (const auto& s : sentences) {
      const auto ref = words_of(s.text);
      ref_words += ref.size();
      errors += word_errors(ref, words_of(s.heard));
      direct_errors += word_errors(ref, words_of(s.direct.text));
      if (s.latency_ms) {
        latency.push_back(*s.latency_ms);
        latency_pct.push_back(100.0 * *s.latency_ms / 1000.0 / seconds_of(s.speech.end - s.speech.begin));
      } else {
        ++missed;
      }
      if (s.capture_delay_ms) capture.push_back(*s.capture_delay_ms);
      if (s.direct.vad_wait_ms) vad_wait.push_back(*s.direct.vad_wait_ms);
      final_pass.push_back(s.direct.final_pass_ms);
      if (s.latency_ms && s.direct.vad_wait_ms)
        rest.push_back(*s.latency_ms - *s.direct.vad_wait_ms - s.direct.final_pass_ms);
    }
    print_table(sentences);
    const double helper_rtf = cpu_total ? (*cpu_total - cpu_at_ready) / listened_s : NAN;
    const double engine_rtf = direct_cpu / direct_audio;
    std::printf(
        "goal: final phrase within %.0f ms of the end of speech: median %.0f ms, worst %.0f ms, %zu of %zu only "
        "at stop -> %s\n",
        kLatencyGoalMs, median(latency), worst(latency), missed, kSentenceCount,
        missed == 0 && worst(latency) <= kLatencyGoalMs ? "met" : "missed");
    std::printf("goal: helper CPU <= %.2f of real time on one core: %.3f -> %s\n", kRtfGoal, helper_rtf,
                helper_rtf <= kRtfGoal ? "met" : "missed");
    std::printf(
        "latency parts (median): the decoder's silence wait %.0f ms and final pass %.0f ms (direct run), "
        "the rest (capture, lines) %.0f ms\n",
        median(vad_wait), median(final_pass), median(rest));

    state.counters["word_error_rate_pct"] = 100.0 * static_cast<double>(errors) / static_cast<double>(ref_words);
    state.counters["engine_word_error_rate_pct"] =
        100.0 * static_cast<double>(direct_errors) / static_cast<double>(ref_words);
    state.counters["latency_median_ms"] = median(latency);
    state.counters["latency_worst_ms"] = worst(latency);
    state.counters["latency_pct_of_speech_median"] = median(latency_pct);
    state.counters["latency_pct_of_speech_worst"] = worst(latency_pct);
    state.counters["phrases_only_at_stop"] = static_cast<double>(missed);
    state.counters["capture_delay_ms"] = median(capture);
    state.counters["engine_vad_wait_ms"] = median(vad_wait);
    state.counters["engine_final_pass_ms"] = median(final_pass);
    state.counters["engine_final_pass_worst_ms"] = worst(final_pass);
    state.counters["latency_rest_ms"] = median(rest);
    state.counters["helper_rtf"] = helper_rtf;
    state.counters["helper_load_cpu_s"] = cpu_at_ready;
    state.counters["engine_rtf"] = engine_rtf;
    state.counters["helper_vs_engine"] = helper_rtf / engine_rtf;
    state.SetIterationTime(listened_s);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_Dictation)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
