#pragma once
// The default microphone through the sound server (PulseAudio, or PipeWire's Pulse server):
// 16 kHz mono 16-bit samples, delivered on the sound server's own thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace parlowick::dictation::linux_helper {

enum class CaptureProblem { NoServer, ServerSilent, NoSource, Refused, Other };

struct CaptureFailure {
  CaptureProblem problem = CaptureProblem::Other;
  std::string detail;  // the sound server's own words, for Other
};

inline constexpr int kSampleRate = 16000;

class PulseCapture {
 public:
  // Both run on the capture thread; neither may call back into the capture.
  using Samples = std::function<void(const std::int16_t* samples, std::size_t count)>;
  using Lost = std::function<void()>;

  PulseCapture();
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects and starts recording, giving up after `limit`. Nothing is delivered after a failure.
  std::optional<CaptureFailure> open(std::chrono::milliseconds limit, Samples samples, Lost lost);
  // Stops recording; no callback runs once this returns. Safe to call when closed.
  void close();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace parlowick::dictation::linux_helper
