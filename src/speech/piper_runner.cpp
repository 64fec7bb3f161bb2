#include "speech/piper_runner.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/detached.hpp"
#include "util/line_reader.hpp"
#include "util/text.hpp"

namespace parlowick::speech {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

void read_piper_lines(std::unique_ptr<platform::PipeReader> output, util::Sender<std::string> lines) {
  util::LineReader reader([&output](std::span<char> buffer) { return output->read(buffer); });
  std::string line;
  while (reader.next(line) == util::LineReader::Status::Line) {
    if (!text::is_valid_utf8(line)) break;
    if (!lines.send(line)) break;
  }
  output.reset();
  lines.close();
}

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

std::string path_text(const fs::path& p) {
  try {
    const auto u = p.u8string();
    return text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
  } catch (...) {
    return "\xEF\xBF\xBD";
  }
}

std::string piper_request_line(std::string_view text, const fs::path& output) {
  std::string line = "{\"text\": ";
  line += piper_json_string(trimmed(text));
  line += ", \"output_file\": ";
  line += piper_json_string(path_text(output));
  line += "}\n";
  return line;
}

PiperRunner::PiperRunner(PiperOptions options)
    : options_(std::move(options)),
      processes_(options_.processes ? *options_.processes : platform::system_processes()) {}

PiperRunner::~PiperRunner() {
  {
    std::lock_guard lock(mutex_);
    drop_server_locked();
  }
  std::lock_guard lock(readers_mutex_);
  for (auto& t : readers_) {
    if (t.joinable()) t.join();
  }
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

void PiperRunner::drop_server_locked() {
  if (!server_) return;
  end_child(*server_->child);
  server_.reset();  // closes its input and drops the line queue
}

Status PiperRunner::start_server_locked(const fs::path& folder, const fs::path& model, const std::string& length_scale) {
  auto temp = temp_folder();
  if (!temp.ok()) return Failure{temp.error()};
  platform::ProcessOptions po;
  po.program = folder / piper_engine_file_name();
  po.args = {"--model", path_text(model), "--json-input", "--output_dir", path_text(*temp),
             "--length_scale", length_scale, "--quiet"};
  po.working_dir = folder;
  po.stdin_mode = platform::Stdio::Pipe;
  po.stdout_mode = platform::Stdio::Pipe;
  po.stderr_mode = platform::Stdio::Null;
  auto started = processes_.start(po);
  if (!started.ok()) return Failure{started.error()};
  auto child = std::move(started).value();
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  if (!in || !out) {
    end_child(*child);
    return fail("the engine has no pipes");
  }
  auto [sender, receiver] = util::make_channel<std::string>();
  {
    std::lock_guard lock(readers_mutex_);
    try {
      readers_.emplace_back(read_piper_lines, std::move(out), std::move(sender));
    } catch (...) {
      end_child(*child);
      throw;
    }
  }
  server_ = Server{std::move(child), std::move(in), std::move(receiver), model, length_scale};
  return ok();
}

Result<Bytes> PiperRunner::server_attempt_locked(const fs::path& folder, const fs::path& model, std::string_view text,
                                                 const std::string& length_scale) {
  bool reuse = false;
  if (server_ && server_->model_path == model && server_->length_scale == length_scale) {
    auto ended = server_->child->try_wait();
    reuse = ended.ok() && !ended.value();
  }
  if (!reuse) {
    drop_server_locked();
    if (auto s = start_server_locked(folder, model, length_scale); !s.ok()) return Failure{s.error()};
  }
  // Lines written before this request (start-up chatter, extra answers) are not its answer.
  for (;;) {
    auto r = server_->lines.try_recv();
    if (r.status != util::Receiver<std::string>::Status::Value) break;
  }
  auto out = output_path();
  if (!out.ok()) return Failure{out.error()};
  const fs::path path = std::move(out).value();
  const auto written = server_->stdin_pipe->write_all(piper_request_line(text, path));
  bool answered = false;
  if (written.ok()) {
    auto r = server_->lines.recv_for(options_.answer_limit);
    answered = r.status == util::Receiver<std::string>::Status::Value;
  }
  if (!answered) {
    drop_server_locked();
    remove_quietly(path);
    return fail("the resident engine did not answer");
  }
  auto data = read_file(path);
  remove_quietly(path);
  if (!data || !is_riff(*data)) {
    drop_server_locked();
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
  po.args = {"--model", path_text(model), "--output_file", path_text(path), "--length_scale", length_scale};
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
  auto err_pipe = child->take_stderr();
  {
    auto in = child->take_stdin();
    if (!in || !in->write_all(trimmed(text) + "\n").ok()) return give_up(kCouldNotReceive);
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
  auto waited = child->wait_for(options_.one_shot_limit);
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
  return server_->child->id();
}

bool PiperRunner::broken() {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace parlowick::speech
