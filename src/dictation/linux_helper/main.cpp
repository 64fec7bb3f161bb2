// parlowick-dictation: offline dictation on Linux. PocketSphinx with its US English model hears
// the default microphone of the sound server (PulseAudio, or PipeWire's Pulse server), and the
// helper speaks the same line protocol as the Windows helper (dictation/helper/helper_core).
//
// Threads: the main thread reads the commands, decodes and writes every line; the sound
// server's thread only hands captured samples over, through the inbox and its wake-up pipe.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictation/helper/helper_core.hpp"
#include "dictation/linux_helper/pulse_capture.hpp"
#include "dictation/linux_helper/sphinx_decoder.hpp"
#include "dictation/linux_helper/texts.hpp"
#include "util/json_writer.hpp"

namespace {

using namespace parlowick::dictation::linux_helper;
using parlowick::dictation::helper::HelperCore;
using parlowick::dictation::helper::LineAssembler;
using parlowick::dictation::helper::Recognizer;
using namespace std::chrono_literals;

// "start" must answer within the program's 5 s wait.
constexpr auto kOpenLimit = 4s;
// One level line per tenth of a second of sound at most.
constexpr std::size_t kLevelWindow = kSampleRate / 10;

std::string capture_text(const CaptureFailure& failure) {
  switch (failure.problem) {
    case CaptureProblem::NoServer:
      return texts::kNoServer;
    case CaptureProblem::ServerSilent:
      return texts::kServerSilent;
    case CaptureProblem::NoSource:
      return texts::kNoSource;
    case CaptureProblem::Refused:
      return texts::kRefused;
    case CaptureProblem::Other:
      break;
  }
  return texts::kCouldNotOpen + failure.detail + ").";
}

// The loudness of some samples on the bar's scale: -60 dBFS and below is 0, full scale 100, so
// a quiet room reads 0 to 3 and speech from about -33 dBFS fills the bar (45).
std::uint32_t level_of(double sum_of_squares, std::size_t count) {
  if (count == 0) return 0;
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(count)) / 32768.0;
  if (rms <= 0.0) return 0;
  const double db = 20.0 * std::log10(rms);
  const double level = (db + 60.0) * 100.0 / 60.0;
  if (level <= 0.0) return 0;
  return level >= 100.0 ? 100u : static_cast<std::uint32_t>(std::lround(level));
}

// Standard output, one whole line at a time (written by the main thread only). A failed write
// means the reader is gone.
class Output {
 public:
  void write(std::string line) {
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (!broken_ && left > 0) {
      const ssize_t done = ::write(STDOUT_FILENO, p, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        broken_ = true;
        break;
      }
      p += done;
      left -= static_cast<std::size_t>(done);
    }
  }
  bool broken() const { return broken_; }

 private:
  bool broken_ = false;
};

// Samples from the sound server's thread; a byte in the pipe wakes the main thread.
class Inbox {
 public:
  Inbox() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = fds[0];
      wake_write_ = fds[1];
    }
  }
  ~Inbox() {
    if (wake_read_ >= 0) ::close(wake_read_);
    if (wake_write_ >= 0) ::close(wake_write_);
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  bool ok() const { return wake_read_ >= 0; }
  int wake_fd() const { return wake_read_; }

  void push(const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
    wake();
  }
  void lose() {
    std::lock_guard lock(mutex_);
    lost_ = true;
    wake();
  }
  // What came since the last take; `lost` tells whether the capture failed meanwhile.
  std::vector<std::int16_t> take(bool& lost) {
    char drain[64];
    while (::read(wake_read_, drain, sizeof drain) > 0) {
    }
    std::lock_guard lock(mutex_);
    lost = lost_;
    lost_ = false;
    woken_ = false;
    return std::exchange(samples_, {});
  }
  void clear() {
    bool ignored = false;
    (void)take(ignored);
  }

 private:
  void wake() {
    if (woken_) return;
    woken_ = true;
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
  }

  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  bool lost_ = false;
  bool woken_ = false;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

class Listener final : public Recognizer {
 public:
  Listener(SphinxDecoder& decoder, std::optional<std::string> model_failure)
      : decoder_(decoder), model_failure_(std::move(model_failure)) {}

  int wake_fd() const { return inbox_.wake_fd(); }

  std::optional<std::string> start() override {
    if (model_failure_) return model_failure_;
    inbox_.clear();
    if (!decoder_.begin()) return std::string(texts::kModelUnusable);
    level_sum_ = 0;
    level_count_ = 0;
    auto failure = capture_.open(
        kOpenLimit, [this](const std::int16_t* samples, std::size_t count) { inbox_.push(samples, count); },
        [this] { inbox_.lose(); });
    if (failure) return capture_text(*failure);
    return std::nullopt;
  }

  void stop() override { stopping_ = true; }

  void abandon() override {
    capture_.close();
    inbox_.clear();
    stopping_ = false;
  }

  // Hands what was captured to the decoder, and what it heard to the helper.
  void deliver(HelperCore& core) {
    bool lost = false;
    const auto samples = inbox_.take(lost);
    Heard heard;
    for (std::size_t at = 0; at < samples.size();) {
      const std::size_t n = std::min(kLevelWindow - level_count_, samples.size() - at);
      for (std::size_t i = at; i < at + n; ++i) level_sum_ += static_cast<double>(samples[i]) * samples[i];
      level_count_ += n;
      decoder_.feed(samples.data() + at, n, heard);
      at += n;
      if (level_count_ == kLevelWindow) {
        core.level(level_of(level_sum_, level_count_));
        level_sum_ = 0;
        level_count_ = 0;
      }
      for (const auto& phrase : heard.phrases) core.recognition(phrase);
      heard.phrases.clear();
      if (heard.guess) core.hypothesis(*heard.guess);
      heard.guess.reset();
    }
    if (lost) {
      capture_.close();
      core.failed(texts::kLost);
    }
  }

  // A stop asked for: the words of the phrase under way, then stopped.
  void finish_stop(HelperCore& core) {
    if (!stopping_) return;
    stopping_ = false;
    capture_.close();
    deliver(core);
    core.recognition(decoder_.finish());
    core.stopped();
  }

 private:
  SphinxDecoder& decoder_;
  std::optional<std::string> model_failure_;
  PulseCapture capture_;
  Inbox inbox_;
  bool stopping_ = false;
  double level_sum_ = 0;
  std::size_t level_count_ = 0;
};

DecoderSettings settings_from_environment() {
  DecoderSettings settings{PARLOWICK_SPEECH_MODEL, std::nullopt};
#ifdef PARLOWICK_DICTATION_TEST_OPTIONS
  // Development builds only: a small grammar makes the recogniser's answer exact for the tests.
  if (const char* grammar = std::getenv("PARLOWICK_DICTATION_GRAMMAR"); grammar != nullptr && *grammar != '\0') {
    settings.grammar = grammar;
  }
  if (const char* model = std::getenv("PARLOWICK_DICTATION_MODEL"); model != nullptr && *model != '\0') {
    settings.model = model;
  }
#endif
  return settings;
}

std::string error_line(std::string_view message) {
  parlowick::json::Writer w;
  w.begin_object().field("type", "error").field("message", message).end_object();
  return w.take();
}

// Runs until "exit", the end of the input or a closed output.
void run(HelperCore& core, Listener& listener, Output& output) {
  LineAssembler assembler;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {listener.wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      core.end_of_input();
      return;
    }
    if (fds[1].revents != 0) listener.deliver(core);
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        core.end_of_input();
        return;
      }
      for (const auto& line : assembler.feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
        if (!core.command(line)) return;
        listener.finish_stop(core);
      }
    }
    if (output.broken()) {
      core.end_of_input();
      return;
    }
  }
}

}  // namespace

int main() {
  // A reader that went away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  Output output;
  SphinxDecoder decoder;
  std::optional<std::string> model_failure;
  if (const auto problem = decoder.load(settings_from_environment())) {
    model_failure = *problem == ModelProblem::Missing ? texts::kModelMissing : texts::kModelUnusable;
  }
  Listener listener(decoder, model_failure);
  HelperCore core(
      listener, [&output](std::string line) { output.write(std::move(line)); }, texts::kLost);
  if (listener.wake_fd() < 0) {
    output.write(error_line(texts::kModelUnusable));
    return 1;
  }
  // Without a model it cannot take commands: the program shows why it failed to start.
  if (model_failure) {
    output.write(error_line(*model_failure));
  } else {
    core.launch();
  }
  run(core, listener, output);
  listener.abandon();
  return 0;
}
