#include "speech/piper_runner.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/detached.hpp"
#include "util/text.hpp"

namespace parlowick::speech {

namespace fs = std::filesystem;

namespace {

// Every output path of this process takes the next value.
std::atomic<std::uint64_t> PIPER_FILE_COUNTER{0};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::optional<Bytes> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes data;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.insert(data.end(), buffer, buffer + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return data;
}

bool is_riff(const Bytes& data) {
  return data.size() >= 4 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' && data[3] == 'F';
}

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

void end_child(platform::Child& child) {
  (void)child.kill();
  (void)child.wait();
}

// Once the engine and its group have ended, how long the rest of its error output may take to
// arrive: by then it is in the pipe already, unless a descendant that left the group holds it.
constexpr std::chrono::milliseconds kErrorDrainLimit{2000};

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The reason for the user from the end of the engine's error output: valid UTF-8 of at most
// kMaxKeptErrorBytes. Where the front was cut off, the rest of a character cut in two goes too.
std::string error_reason(std::string_view kept, bool cut) {
  // A character has at most three bytes after its first.
  for (int i = 0; cut && i < 3 && !kept.empty() && continues_a_character(kept.front()); ++i) kept.remove_prefix(1);
  std::string valid = text::to_valid_utf8(kept);
  if (valid.size() > kMaxKeptErrorBytes) {  // replacement characters are longer than the bytes they replace
    std::size_t from = valid.size() - kMaxKeptErrorBytes;
    while (from < valid.size() && continues_a_character(valid[from])) ++from;
    valid.erase(0, from);
  }
  return std::string(text::trim_unicode_white_space(valid));
}

// Reads a one-shot engine's error output on a thread of its own from its start, so the engine never
// waits on a full pipe, and keeps the last kMaxKeptErrorBytes of it.
class ErrorOutput {
 public:
  // Throws std::system_error when no thread can be started.
  explicit ErrorOutput(std::unique_ptr<platform::PipeReader> pipe) : pipe_(std::move(pipe)) {
    reader_ = std::thread([this] { read(); });
  }
  ~ErrorOutput() { stop(); }
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;

  // Waits at most `limit` for the end of the output, then stops reading: the reason it gives.
  std::string finish(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mutex_);
      ended_.wait_for(lock, limit, [&] { return done_; });
    }
    stop();
    std::lock_guard lock(mutex_);
    const bool cut = cut_ || kept_.size() > kMaxKeptErrorBytes;
    std::string_view kept = kept_;
    if (kept.size() > kMaxKeptErrorBytes) kept.remove_prefix(kept.size() - kMaxKeptErrorBytes);
    return error_reason(kept, cut);
  }

  // Stops reading at once.
  void stop() {
    if (!reader_.joinable()) return;
    pipe_->cancel();
    reader_.join();
  }

 private:
  void read() {
    char buffer[16384];
    for (;;) {
      auto n = pipe_->read(buffer);
      if (!n.ok() || *n == 0) break;
      std::lock_guard lock(mutex_);
      kept_.append(buffer, *n);
      // Cut down only once twice the limit is reached, so each byte is moved about once.
      if (kept_.size() >= 2 * kMaxKeptErrorBytes) {
        kept_.erase(0, kept_.size() - kMaxKeptErrorBytes);
        cut_ = true;
      }
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
  }

  std::unique_ptr<platform::PipeReader> pipe_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::string kept_;
  bool cut_ = false;
  bool done_ = false;
  std::thread reader_;
};

}  // namespace

std::string piper_engine_file_name() { return "piper" + std::string(platform::kProgramSuffix); }

std::string length_scale_text(double rate) {
  const double scale = 1.0 / std::min(1.6, std::max(0.65, rate));
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, scale, std::chars_format::fixed);
  return std::string(buffer, r.ptr);
}

std::string piper_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Byte by byte: every byte of a multi-byte character is 0x80 or above and is copied.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (u < 0x20) {
      continue;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string piper_request_line(std::string_view text, const fs::path& output) {
  std::string line = "{\"text\": ";
  line += piper_json_string(trimmed(text));
  line += ", \"output_file\": ";
  line += piper_json_string(text::path_text(output));
  line += "}\n";
  return line;
}

PiperRunner::PiperRunner(platform::Processes& processes, platform::Clock& clock, PiperOptions options)
    : options_(std::move(options)), processes_(processes), clock_(clock) {}

PiperRunner::~PiperRunner() {
  std::lock_guard lock(mutex_);
  server_.reset();
}

PiperRunner::Tracked PiperRunner::track(platform::Child& child) {
  std::lock_guard lock(running_mutex_);
  if (ending_) return Tracked(nullptr, Untrack{this});
  running_.insert(&child);
  return Tracked(&child, Untrack{this});
}

void PiperRunner::Untrack::operator()(platform::Child* child) const {
  std::lock_guard lock(runner->running_mutex_);
  runner->running_.erase(child);
}

void PiperRunner::shutdown() {
  {
    std::lock_guard lock(running_mutex_);
    ending_ = true;
    // A request waiting on one of them sees it end and lets go of the engine lock.
    for (platform::Child* child : running_) (void)child->kill();
  }
  std::lock_guard lock(mutex_);
  broken_ = true;
  server_.reset();
}

Result<fs::path> PiperRunner::temp_folder() {
  if (options_.temp_dir) return *options_.temp_dir;
  return platform::private_temp_dir();
}

Result<fs::path> PiperRunner::output_path() {
  auto dir = temp_folder();
  if (!dir.ok()) return dir;
  const std::uint64_t n = PIPER_FILE_COUNTER.fetch_add(1);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0
                         ? 0
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return *dir / ("brindlefox-piper-" + std::to_string(platform::current_process_id()) + "-" +
                 std::to_string(static_cast<std::uint64_t>(nanos)) + "-" + std::to_string(n) + ".wav");
}

Status PiperRunner::start_server_locked(const fs::path& folder, const fs::path& model,
                                        const std::string& length_scale) {
  auto temp = temp_folder();
  if (!temp.ok()) return Failure{temp.error()};
  platform::ProcessOptions po;
  po.program = folder / piper_engine_file_name();
  po.args = {"--model",        text::path_text(model), "--json-input", "--output_dir", text::path_text(*temp),
             "--length_scale", length_scale,           "--quiet"};
  po.working_dir = folder;
  po.stdin_mode = platform::Stdio::Pipe;
  po.stdout_mode = platform::Stdio::Pipe;
  po.stderr_mode = platform::Stdio::Null;
  auto started = processes_.start(po);
  if (!started.ok()) return Failure{started.error()};
  auto engine = platform::LineChild<std::string>::adopt(
      std::move(started).value(), [](std::string& line, util::Sender<std::string>& lines) { return lines.send(line); });
  // Without either pipe it is ended as it is dropped.
  if (!engine.ok() || engine.value()->input() == nullptr) return fail("the engine has no pipes");
  Tracked tracked = track(engine.value()->process());
  if (!tracked) return fail("the program is ending");
  server_ = Server{std::move(engine).value(), std::move(tracked), model, length_scale};
  return ok();
}

Result<Bytes> PiperRunner::server_attempt_locked(const fs::path& folder, const fs::path& model, std::string_view text,
                                                 const std::string& length_scale) {
  bool reuse = false;
  if (server_ && server_->model_path == model && server_->length_scale == length_scale) {
    auto ended = server_->engine->process().try_wait();
    reuse = ended.ok() && !ended.value();
  }
  if (!reuse) {
    server_.reset();
    if (auto s = start_server_locked(folder, model, length_scale); !s.ok()) return Failure{s.error()};
  }
  // Lines written before this request (start-up chatter, extra answers) are not its answer.
  auto& lines = server_->engine->lines();
  for (;;) {
    auto r = lines.try_recv();
    if (r.status != util::Receiver<std::string>::Status::Value) break;
  }
  auto out = output_path();
  if (!out.ok()) return Failure{out.error()};
  const fs::path path = std::move(out).value();
  // One limit for writing the request and for its answer: an engine that has stopped reading
  // cannot hold the request (and the engine lock) in a write.
  const auto deadline = clock_.now() + options_.answer_limit;
  const auto written = server_->engine->input()->write_all_for(piper_request_line(text, path), options_.answer_limit);
  bool answered = false;
  if (written.ok()) {
    auto r = lines.recv_until(clock_, deadline);
    answered = r.status == util::Receiver<std::string>::Status::Value;
  }
  if (!answered) {
    server_.reset();
    remove_quietly(path);
    return fail("the resident engine did not answer");
  }
  auto data = read_file(path);
  remove_quietly(path);
  if (!data || !is_riff(*data)) {
    server_.reset();
    return fail("the resident engine wrote no audio");
  }
  return std::move(*data);
}

Result<Bytes> PiperRunner::synthesize_with_server(const fs::path& folder, const fs::path& model, std::string_view text,
                                                  const std::string& length_scale) {
  std::lock_guard lock(mutex_);
  if (broken_) return fail("the resident engine is out of use");
  try {
    return server_attempt_locked(folder, model, text, length_scale);
  } catch (...) {
    // Whatever went wrong half-way leaves the slot in an unknown state: never use it again.
    broken_ = true;
    server_.reset();
    throw;
  }
}

Result<Bytes> PiperRunner::synthesize_once(const fs::path& folder, const fs::path& model, std::string_view text,
                                           const std::string& length_scale) {
  auto out = output_path();
  if (!out.ok()) return fail(std::string(kCouldNotStart) + out.error());
  const fs::path path = std::move(out).value();
  platform::ProcessOptions po;
  po.program = folder / piper_engine_file_name();
  po.args = {"--model", text::path_text(model), "--output_file", text::path_text(path), "--length_scale", length_scale};
  po.working_dir = folder;
  po.stdin_mode = platform::Stdio::Pipe;
  po.stdout_mode = platform::Stdio::Null;
  po.stderr_mode = platform::Stdio::Pipe;
  auto started = processes_.start(po);
  if (!started.ok()) return fail(std::string(kCouldNotStart) + started.error());
  auto child = std::move(started).value();
  const Tracked tracked = track(*child);
  if (!tracked) {
    end_child(*child);
    return fail(std::string(kCouldNotStart) + "the program is ending");
  }

  // Its error output is read from the start: an engine that writes much of it before it reads its
  // text must not stall on a full pipe.
  std::optional<ErrorOutput> errors;
  if (auto pipe = child->take_stderr()) {
    try {
      errors.emplace(std::move(pipe));
    } catch (...) {
      end_child(*child);
      throw;
    }
  }
  // Given up, the engine goes with its group, and whatever still holds its error output is not
  // waited for.
  const auto give_up = [&](std::string_view why) -> Result<Bytes> {
    end_child(*child);
    if (errors) errors->stop();
    remove_quietly(path);
    return fail(std::string(why));
  };
  // The limit counts from here: an engine that never reads its text is stopped like a slow one.
  const auto deadline = clock_.now() + options_.one_shot_limit;
  {
    auto in = child->take_stdin();
    if (!in || !in->write_all_for(trimmed(text) + "\n", options_.one_shot_limit).ok()) return give_up(kCouldNotReceive);
  }  // closed: the engine sees the end of its text

  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now());
  auto waited = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!waited.ok() || !waited.value()) return give_up(kStoppedUnexpectedly);
  // What it left running in its group goes too, so the rest of its error output arrives at once.
  (void)child->kill();
  const std::string reason = errors ? errors->finish(kErrorDrainLimit) : std::string();
  if (*waited.value() != 0) {
    remove_quietly(path);
    return fail(std::string(kCouldNotCreate) + reason);
  }
  auto data = read_file(path);
  remove_quietly(path);
  // Bytes that are not a RIFF file would only fail later, in the player.
  if (!data || !is_riff(*data)) return fail(std::string(kNotReadable));
  return std::move(*data);
}

Result<Bytes> PiperRunner::synthesize(const fs::path& folder, const fs::path& model, std::string_view text,
                                      double rate) {
  const std::string scale = length_scale_text(rate);
  auto served = synthesize_with_server(folder, model, text, scale);
  if (served.ok()) return served;
  return synthesize_once(folder, model, text, scale);
}

std::optional<std::uint64_t> PiperRunner::server_id() {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return server_->engine->process().id();
}

bool PiperRunner::broken() {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace parlowick::speech
