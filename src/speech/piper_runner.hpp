#pragma once
// Text to WAV bytes with the Piper engine. One engine process stays resident between requests and
// takes one JSON request line per synthesis; when it cannot deliver, a one-shot run of the engine
// does the same request. Only the one-shot run's failures are reported.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/line_child.hpp"
#include "platform/processes.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace parlowick::speech {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kCouldNotStart = "The local natural voice could not start: ";
inline constexpr std::string_view kCouldNotReceive = "The local natural voice could not receive the text.";
inline constexpr std::string_view kStoppedUnexpectedly = "The local natural voice stopped unexpectedly.";
inline constexpr std::string_view kCouldNotCreate = "The local natural voice could not create speech. ";
inline constexpr std::string_view kNotReadable = "The local natural voice did not create readable audio.";

// Of a one-shot run's error output only the last part is kept for the reason shown: Piper's own
// reasons are a few lines, and an engine that floods the pipe must not grow the program with it.
inline constexpr std::size_t kMaxKeptErrorBytes = 64 * 1024;

// The engine's file name on this platform.
std::string piper_engine_file_name();

// 1 / clamp(rate, 0.65, 1.6), in the shortest decimal that reads back as the same double.
std::string length_scale_text(double rate);

// A JSON string for the request line: quotes and backslashes escaped, tab, LF and CR as spaces,
// other control characters dropped, everything else (UTF-8) as it is.
std::string piper_json_string(std::string_view text);

// The whole request line for the resident engine, line feed included. The text is trimmed here.
std::string piper_request_line(std::string_view text, const std::filesystem::path& output);

struct PiperOptions {
  // Where the WAV files go; the private temporary folder when none.
  std::optional<std::filesystem::path> temp_dir;
  // For one request to the resident engine: writing it and the answer.
  std::chrono::milliseconds answer_limit{30000};
  // A one-shot run that takes longer than this (its text included) is stopped.
  std::chrono::milliseconds one_shot_limit{120000};
};

// The resident engine's waits run on `clock`.
class PiperRunner {
 public:
  PiperRunner(platform::Processes& processes, platform::Clock& clock, PiperOptions options = {});
  // Stops the resident engine and waits for its reader thread.
  ~PiperRunner();
  PiperRunner(const PiperRunner&) = delete;
  PiperRunner& operator=(const PiperRunner&) = delete;

  // The resident engine, else a one-shot run. Throws only when a thread cannot be started.
  Result<Bytes> synthesize(const std::filesystem::path& folder, const std::filesystem::path& model,
                           std::string_view text, double rate);
  Result<Bytes> synthesize_with_server(const std::filesystem::path& folder, const std::filesystem::path& model,
                                       std::string_view text, const std::string& length_scale);
  Result<Bytes> synthesize_once(const std::filesystem::path& folder, const std::filesystem::path& model,
                                std::string_view text, const std::string& length_scale);

  // A new WAV path in the temporary folder: brindlefox-piper-{pid}-{nanoseconds}-{counter}.wav.
  Result<std::filesystem::path> output_path();

  // At the program's end: ends the engines running now, the resident one included, also while a
  // request waits on one, and starts no more. An engine that ignores the end of its input would
  // otherwise outlive the program.
  void shutdown();

  // For tests: the resident engine's process id; the broken mark.
  std::optional<std::uint64_t> server_id();
  bool broken();

 private:
  // A running engine in `running_` until it is dropped.
  struct Untrack {
    PiperRunner* runner = nullptr;
    void operator()(platform::Child* child) const;
  };
  using Tracked = std::unique_ptr<platform::Child, Untrack>;
  // Empty once the program is ending.
  Tracked track(platform::Child& child);

  struct Server {
    std::unique_ptr<platform::LineChild<std::string>> engine;  // dropping it ends the engine
    Tracked tracked;                                           // dropped before the engine
    std::filesystem::path model_path;
    std::string length_scale;
  };

  Result<Bytes> server_attempt_locked(const std::filesystem::path& folder, const std::filesystem::path& model,
                                      std::string_view text, const std::string& length_scale);
  Status start_server_locked(const std::filesystem::path& folder, const std::filesystem::path& model,
                             const std::string& length_scale);
  Result<std::filesystem::path> temp_folder();

  PiperOptions options_;
  platform::Processes& processes_;
  platform::Clock& clock_;
  std::mutex mutex_;
  std::optional<Server> server_;
  bool broken_ = false;
  // The engines running now, for shutdown(), which must not wait for the engine lock.
  std::mutex running_mutex_;
  std::set<platform::Child*> running_;
  bool ending_ = false;
};

}  // namespace parlowick::speech
