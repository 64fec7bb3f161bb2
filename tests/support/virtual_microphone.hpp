#pragma once
// A microphone for tests and benchmarks on a machine without sound hardware: a private PulseAudio
// server whose default output is a null sink, and whose default input is a source made from that
// sink's monitor. What is played into the sink is what a recording client hears. Phrases are spoken
// by espeak-ng into WAV files, padded with silence, and played with paplay. A recording client with a
// small latency stays connected all along, so that the null sink works in short blocks and a
// recording client hears the sound as it plays, as from a real microphone. Every call has a limit:
// a server or tool that does not answer is killed, never waited on for ever.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace parlowick::testing {

namespace fs = std::filesystem;

// The result of a program run to its end (or killed at its limit).
struct RunResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // the exit status; -1 when it did not exit by itself
  std::string output;  // standard output and standard error together
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs `argv` (argv[0] searched in PATH) with `env` added to this process's environment, and waits
// at most `limit` for it to end; past the limit it is killed.
RunResult run_program(const std::vector<std::string>& argv, const Environment& env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

// A program playing a sound into the server, started and left to run. Ends it (killed) when dropped.
class Playback {
 public:
  Playback(const std::vector<std::string>& argv, const Environment& env);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  bool started() const { return pid_ > 0 || finished_; }
  pid_t pid() const { return pid_; }
  // Whether it is still playing.
  bool running();
  // Waits until the playing ends; false when it failed or ran past `limit` (then it is killed).
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends it now.
  void stop();

 private:
  bool reap(bool block);
  pid_t pid_ = -1;
  bool finished_ = false;
  int exit_code_ = -1;
};

class SoundServer {
 public:
  struct Options {
    // Without it the server has neither sink nor source: a computer with no microphone.
    bool microphone = true;
  };

  // The test program's shared server (with the microphone), started on first use. It ends with the
  // test program (also when a watchdog kills it: the server dies with its parent).
  static SoundServer& instance();
  // A server of the caller's own, for tests that stop or break it.
  explicit SoundServer(Options options);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  // What a client needs to reach it: XDG_RUNTIME_DIR and PULSE_SERVER.
  Environment env() const;
  // The output of `pactl <args>` against this server (empty when it fails or takes over 5 s).
  std::string pactl(const std::string& args) const;
  // Ends the server now (SIGTERM, then SIGKILL).
  void stop();

  // Plays a WAV file into the microphone and returns when the playing has ended; false when paplay
  // fails or runs past `limit`.
  bool play(const fs::path& wav, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Starts playing a WAV file into the microphone and returns at once.
  std::unique_ptr<Playback> start_playing(const fs::path& wav) const;

  static constexpr const char* kSink = "e2e_speakers";
  static constexpr const char* kSource = "e2e_microphone";

 private:
  SoundServer();
  fs::path root_;
  pid_t pid_ = -1;
  // Keeps the sink's blocks short; sound played before `settled_` could reach listeners late.
  std::unique_ptr<Playback> keeper_;
  std::chrono::steady_clock::time_point settled_;
  bool ok_ = false;
  std::string error_;
};

// Speaks `text` with espeak-ng into `wav` (16 kHz mono 16-bit), with `pad` of silence before and
// after it: a capture that has just started loses its first few hundred milliseconds. On failure
// returns false and says why in `error`.
bool synthesise_phrase(const std::string& text, const fs::path& wav, std::string* error = nullptr,
                       std::chrono::milliseconds pad = std::chrono::milliseconds(600));
// Writes `length` of digital silence as a 16 kHz mono 16-bit WAV.
bool write_silence(const fs::path& wav, std::chrono::milliseconds length, std::string* error = nullptr);
// The samples of a 16 kHz mono 16-bit PCM WAV file; none for any other file.
std::optional<std::vector<std::int16_t>> read_wav_samples(const fs::path& wav);

}  // namespace parlowick::testing
