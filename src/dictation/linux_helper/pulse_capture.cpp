#include "dictation/linux_helper/pulse_capture.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <string>
#include <vector>

namespace parlowick::dictation::linux_helper {

namespace {

CaptureFailure failure_of(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
      return {CaptureProblem::NoServer, {}};
    case PA_ERR_TIMEOUT:
      return {CaptureProblem::ServerSilent, {}};
    case PA_ERR_NOENTITY:
      return {CaptureProblem::NoSource, {}};
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return {CaptureProblem::Refused, {}};
    default:
      break;
  }
  const char* text = pa_strerror(error);
  return {CaptureProblem::Other, text != nullptr ? text : "error " + std::to_string(error)};
}

}  // namespace

// Everything the sound server's thread touches. Callbacks run on that thread with its lock held.
struct PulseCapture::Loop {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* deadline = nullptr;
  bool timed_out = false;
  bool recording = false;  // callbacks deliver only while set
  Samples samples;
  Lost lost;
  bool odd_byte_held = false;
  unsigned char odd_byte = 0;

  ~Loop() {
    if (mainloop == nullptr) return;
    pa_threaded_mainloop_lock(mainloop);
    recording = false;
    if (deadline != nullptr) {
      pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
      deadline = nullptr;
    }
    if (stream != nullptr) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
  }

  void wake() { pa_threaded_mainloop_signal(mainloop, 0); }

  static void on_context_state(pa_context* c, void* self) {
    auto* loop = static_cast<Loop*>(self);
    const auto state = pa_context_get_state(c);
    if (loop->recording && !PA_CONTEXT_IS_GOOD(state)) loop->lose();
    loop->wake();
  }

  static void on_stream_state(pa_stream* s, void* self) {
    auto* loop = static_cast<Loop*>(self);
    const auto state = pa_stream_get_state(s);
    if (loop->recording && !PA_STREAM_IS_GOOD(state)) loop->lose();
    loop->wake();
  }

  static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* loop = static_cast<Loop*>(self);
    loop->timed_out = true;
    loop->wake();
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* loop = static_cast<Loop*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        loop->lose();
        return;
      }
      if (bytes == 0) break;
      // A hole (data null) is a gap in the recording: nothing to hear in it.
      if (data != nullptr && loop->recording) loop->deliver(static_cast<const unsigned char*>(data), bytes);
      pa_stream_drop(s);
    }
  }

  void deliver(const unsigned char* bytes, std::size_t size) {
    // Fragments are whole frames in practice; a split sample is carried over all the same.
    std::vector<unsigned char> joined;
    if (odd_byte_held) {
      joined.reserve(size + 1);
      joined.push_back(odd_byte);
      joined.insert(joined.end(), bytes, bytes + size);
      bytes = joined.data();
      size = joined.size();
      odd_byte_held = false;
    }
    const std::size_t count = size / 2;
    if (size % 2 != 0) {
      odd_byte = bytes[size - 1];
      odd_byte_held = true;
    }
    if (count == 0) return;
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::int16_t) == 0) {
      samples(reinterpret_cast<const std::int16_t*>(bytes), count);
    } else {
      std::vector<std::int16_t> aligned(count);
      for (std::size_t i = 0; i < count; ++i) {
        aligned[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      samples(aligned.data(), count);
    }
  }

  void lose() {
    if (!recording) return;
    recording = false;
    lost();
  }

  // Waits (lock held) until `done` says yes, the context or stream fails, or the deadline passes.
  template <class Done>
  std::optional<CaptureFailure> wait(Done done) {
    for (;;) {
      if (done()) return std::nullopt;
      const auto context_state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(context_state)) return failure_of(pa_context_errno(context));
      if (stream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        return failure_of(pa_context_errno(context));
      }
      if (timed_out) return CaptureFailure{CaptureProblem::ServerSilent, {}};
      pa_threaded_mainloop_wait(mainloop);
    }
  }

  std::optional<CaptureFailure> open(std::chrono::milliseconds limit) {
    mainloop = pa_threaded_mainloop_new();
    if (mainloop == nullptr) return CaptureFailure{CaptureProblem::Other, "out of memory"};
    if (pa_threaded_mainloop_start(mainloop) < 0) {
      pa_threaded_mainloop_free(mainloop);
      mainloop = nullptr;
      return CaptureFailure{CaptureProblem::Other, "no thread for the sound server"};
    }
    pa_threaded_mainloop_lock(mainloop);
    auto result = connect(limit);
    if (deadline != nullptr) {
      pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
      deadline = nullptr;
    }
    if (!result) recording = true;
    pa_threaded_mainloop_unlock(mainloop);
    return result;
  }

  std::optional<CaptureFailure> connect(std::chrono::milliseconds limit) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    context = pa_context_new(api, "Parlowick dictation");
    if (context == nullptr) return CaptureFailure{CaptureProblem::Other, "out of memory"};
    pa_context_set_state_callback(context, &Loop::on_context_state, this);
    const auto micros = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    deadline = pa_context_rttime_new(context, pa_rtclock_now() + micros, &Loop::on_deadline, this);
    // A desktop's server is running or socket-activated; starting one of our own would outlive us.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return failure_of(pa_context_errno(context));
    }
    if (auto failure = wait([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) return failure;

    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
    stream = pa_stream_new(context, "Dictation", &spec, nullptr);
    if (stream == nullptr) return failure_of(pa_context_errno(context));
    pa_stream_set_state_callback(stream, &Loop::on_stream_state, this);
    pa_stream_set_read_callback(stream, &Loop::on_read, this);
    // Fragments of 50 ms: the end of a phrase is heard soon after it is spoken.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = kSampleRate / 20 * 2;
    if (pa_stream_connect_record(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return failure_of(pa_context_errno(context));
    }
    return wait([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; });
  }
};

PulseCapture::PulseCapture() = default;
PulseCapture::~PulseCapture() { close(); }

std::optional<CaptureFailure> PulseCapture::open(std::chrono::milliseconds limit, Samples samples, Lost lost) {
  close();
  auto loop = std::make_unique<Loop>();
  loop->samples = std::move(samples);
  loop->lost = std::move(lost);
  if (auto failure = loop->open(limit)) return failure;  // the loop's destructor tears it down
  loop_ = std::move(loop);
  return std::nullopt;
}

void PulseCapture::close() { loop_.reset(); }

}  // namespace parlowick::dictation::linux_helper
