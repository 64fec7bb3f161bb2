#include "speech/piper_runner.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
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
  server_ = Server{std::move(engine).value(), model, length_scale};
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

  const auto give_up = [&](std::string_view why) -> Result<Bytes> {
    end_child(*child);
    remove_quietly(path);
    return fail(std::string(why));
  };
  // The limit counts from here: an engine that never reads its text is stopped like a slow one.
  const auto deadline = clock_.now() + options_.one_shot_limit;
  auto err_pipe = child->take_stderr();
  {
    auto in = child->take_stdin();
    if (!in || !in->write_all_for(trimmed(text) + "\n", options_.one_shot_limit).ok()) return give_up(kCouldNotReceive);
  }  // closed: the engine sees the end of its text

  std::string err_text;
  std::thread err_reader;
  if (err_pipe) {
    err_reader = std::thread([&err_text, pipe = std::move(err_pipe)] {
      char buffer[4096];
      for (;;) {
        auto n = pipe->read(buffer);
        if (!n.ok() || *n == 0) return;
        err_text.append(buffer, *n);
      }
    });
  }
  const auto join_reader = [&] {
    if (err_reader.joinable()) err_reader.join();
  };
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now());
  auto waited = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!waited.ok() || !waited.value()) {
    end_child(*child);
    join_reader();
    remove_quietly(path);
    return fail(std::string(kStoppedUnexpectedly));
  }
  join_reader();
  if (*waited.value() != 0) {
    remove_quietly(path);
    return fail(std::string(kCouldNotCreate) + std::string(text::trim_unicode_white_space(text::to_valid_utf8(err_text))));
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
