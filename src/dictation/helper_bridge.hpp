#pragma once
// The dictation helper: an outside program run as a child with piped standard streams. Command
// words go to its input one per line; its HelperMessage lines come back through a reader thread
// that signals the waiting command and emits the native-speech events to every window.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/helper_message.hpp"
#include "dictation/level_pacer.hpp"
#include "dictation/texts.hpp"
#include "platform/clock.hpp"
#include "platform/line_child.hpp"
#include "platform/processes.hpp"
#include "shell/shell.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace parlowick::dictation {

inline constexpr std::string_view kCouldNotOpen = texts::kCouldNotOpen.here();
inline constexpr std::string_view kMissing = texts::kMissing.here();
inline constexpr std::string_view kCouldNotStart = texts::kCouldNotStart.here();
inline constexpr std::string_view kNoResponse = texts::kNoResponse.here();
inline constexpr std::string_view kTooLong = texts::kTooLong.here();
inline constexpr std::string_view kClosed = texts::kClosed.here();
inline constexpr std::string_view kUnavailable = texts::kUnavailable.here();
inline constexpr std::string_view kNotAccepting = texts::kNotAccepting.here();
inline constexpr std::string_view kStoppedResponding = texts::kStoppedResponding.here();

// The most signals a helper's queue holds, besides the Closed that ends it. A wait needs only the
// few answers of its own exchange; a helper that repeats itself, or sends answers nobody asked
// for, must not grow memory. Once full, later signals are dropped: a wait takes the queue in
// order, so the earliest are the ones that decide it.
inline constexpr std::size_t kMaxQueuedSignals = 32;

// The helper's file name on this platform.
std::string helper_file_name();

// Where the helper is looked for, in order (see util::resource_candidates).
std::vector<std::filesystem::path> helper_candidates(const Result<std::filesystem::path>& resource_dir,
                                                     const std::optional<std::filesystem::path>& dev_resources);

struct DictationTimings {
  std::chrono::milliseconds prepare{25000};
  std::chrono::milliseconds start{5000};
  std::chrono::milliseconds stop{3000};
  int exit_checks = 12;
  std::chrono::milliseconds exit_check_interval{25};
};

struct DictationOptions {
  std::optional<std::filesystem::path> dev_resources;
  DictationTimings timings;
};

// Writes the word and a line feed to the helper's input, giving up after `limit`.
Status send_helper_command(platform::PipeWriter* input, std::string_view word, std::chrono::milliseconds limit);

// Body of a reader thread: lines from `output` until it ends, a read fails or a line is not UTF-8.
// Its events go out unpaced; the bridge's readers pace levels.
void read_helper_messages(std::unique_ptr<platform::PipeReader> output, util::Sender<HelperSignal> signals,
                          shell::App* app);

// The process-wide helper slot and the three commands on it. Its waits run on `clock`.
class DictationBridge {
 public:
  DictationBridge(platform::Processes& processes, platform::Clock& clock, DictationOptions options = {});
  // Shuts the helper down and waits for its reader thread.
  ~DictationBridge();
  DictationBridge(const DictationBridge&) = delete;
  DictationBridge& operator=(const DictationBridge&) = delete;

  Status prepare(shell::App& app);
  Status start(shell::App& app);
  void stop();
  // From then on the bridge is closing: a command waiting on a helper, for its answer or for it to
  // take the command word, gives up at once, and no new helper is started. Never waits for a
  // command's wait or write.
  void shutdown();

  // For tests: the stored helper's process id, the signals queued for it, and the broken mark.
  std::optional<std::uint64_t> helper_id();
  std::size_t queued_signals();
  bool broken();

 private:
  using HelperChild = platform::LineChild<HelperSignal>;
  struct Helper {
    std::shared_ptr<LevelPacer> pacer;  // shared with the reader, which feeds it
    std::unique_ptr<HelperChild> child;  // dropping it ends the helper and joins its reader
    bool closed_seen = false;
  };
  enum class Want { Ready, Listening, Stopped };

  Status prepare_locked(shell::App& app, std::optional<Helper>& given_up);
  Result<Helper> launch(shell::App& app);
  Status command(Helper& helper, std::string_view word, Want want, std::chrono::milliseconds limit);
  Status send(Helper& helper, std::string_view word, std::chrono::milliseconds limit);
  Status wait_for(Helper& helper, Want want, platform::TimePoint deadline);
  Status take_signals(Helper& helper, Want want, platform::TimePoint deadline);
  bool closing();
  static void discard_stale(Helper& helper);

  DictationOptions options_;
  platform::Processes& processes_;
  platform::Clock& clock_;
  std::mutex mutex_;
  std::optional<Helper> slot_;
  bool broken_ = false;
  // The queue a command waits on and the input it writes to, so that shutdown can end that wait
  // or write without taking mutex_.
  std::mutex wait_mutex_;
  util::Receiver<HelperSignal>* waited_ = nullptr;
  platform::PipeWriter* written_ = nullptr;
  bool closing_ = false;
};

}  // namespace parlowick::dictation
