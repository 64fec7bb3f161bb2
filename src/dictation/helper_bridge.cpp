#include "dictation/helper_bridge.hpp"

#include <system_error>
#include <variant>

#include "util/line_reader.hpp"
#include "util/text.hpp"

namespace parlowick::dictation {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kThreadFailed = "That operation could not be completed.";

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links; an error counts as absent
}

}  // namespace

std::string helper_file_name() { return "WindowsDictation" + std::string(platform::kProgramSuffix); }

std::vector<fs::path> helper_candidates(const Result<fs::path>& resource_dir,
                                        const std::optional<fs::path>& dev_resources) {
  std::vector<fs::path> out;
  const std::string name = helper_file_name();
  // An empty answer is as good as none: it would make the lookup depend on the working folder.
  if (resource_dir.ok() && !resource_dir->empty()) {
    out.push_back(*resource_dir / "resources" / name);
    out.push_back(*resource_dir / name);
  }
  if (dev_resources && !dev_resources->empty()) out.push_back(*dev_resources / name);
  return out;
}

std::optional<fs::path> first_existing_file(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    if (is_existing_file(c)) return c;
  }
  return std::nullopt;
}

Status send_helper_command(platform::PipeWriter* input, std::string_view word) {
  if (input == nullptr) return fail(std::string(kNotAccepting));
  std::string line(word);
  line += '\n';
  if (!input->write_all(line).ok()) return fail(std::string(kStoppedResponding));
  return ok();
}

void read_helper_messages(std::unique_ptr<platform::PipeReader> output, util::Sender<HelperSignal> signals,
                          shell::App* app) {
  util::LineReader reader([&output](std::span<char> buffer) { return output->read(buffer); });
  std::string line;
  while (reader.next(line) == util::LineReader::Status::Line) {
    if (!text::is_valid_utf8(line)) break;  // nothing more of this helper is read
    auto message = decode_helper_message(line);
    if (!message) continue;
    auto effect = effect_of(*message);
    // The signal is queued before the event goes out, so a waiting command sees errors first.
    if (effect.signal) signals.send(std::move(*effect.signal));
    if (!effect.event.empty() && app != nullptr) (void)app->emit_all(effect.event, std::move(effect.payload));
  }
  output.reset();
  signals.send(Closed{});
  signals.close();
}

DictationBridge::DictationBridge(DictationOptions options)
    : options_(std::move(options)),
      processes_(options_.processes ? *options_.processes : platform::system_processes()),
      clock_(options_.clock ? *options_.clock : platform::system_clock()) {}

DictationBridge::~DictationBridge() {
  shutdown();
  {
    // A broken slot keeps its helper through shutdown; here it must go so its reader can end.
    std::lock_guard lock(mutex_);
    if (slot_) terminate(*slot_);
    slot_.reset();
  }
  std::lock_guard lock(readers_mutex_);
  for (auto& t : readers_) {
    if (t.joinable()) t.join();
  }
}

void DictationBridge::terminate(Helper& helper) {
  if (!helper.process) return;
  (void)helper.process->kill();
  (void)helper.process->wait();
}

void DictationBridge::discard_stale(Helper& helper) {
  for (;;) {
    auto r = helper.signals.try_recv();
    if (r.status != util::Receiver<HelperSignal>::Status::Value) return;
    if (std::holds_alternative<Closed>(*r.value)) {
      helper.closed_seen = true;
      return;
    }
  }
}

Result<DictationBridge::Helper> DictationBridge::launch(shell::App& app) {
  auto found = first_existing_file(helper_candidates(app.resource_dir(), options_.dev_resources));
  if (!found) return fail(std::string(kMissing));
  platform::ProcessOptions po;
  po.program = *found;
  po.stdin_mode = platform::Stdio::Pipe;
  po.stdout_mode = platform::Stdio::Pipe;
  po.stderr_mode = platform::Stdio::Null;
  auto started = processes_.start(po);
  if (!started.ok()) return fail(std::string(kCouldNotStart) + started.error());
  Helper helper;
  helper.process = std::move(started).value();
  helper.input = helper.process->take_stdin();
  auto output = helper.process->take_stdout();
  if (!output) {
    terminate(helper);
    return fail(std::string(kNoResponse));
  }
  auto [sender, receiver] = util::make_channel<HelperSignal>();
  helper.signals = std::move(receiver);
  try {
    std::lock_guard lock(readers_mutex_);
    readers_.emplace_back(read_helper_messages, std::move(output), std::move(sender), &app);
  } catch (const std::system_error&) {
    broken_ = true;
    terminate(helper);
    return fail(std::string(kThreadFailed));
  }
  return helper;
}

Status DictationBridge::wait_for(Helper& helper, Want want, std::chrono::milliseconds limit) {
  if (helper.closed_seen) return fail(std::string(kClosed));
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return fail(std::string(kTooLong));
    auto r = helper.signals.recv_for(left);
    if (r.status != util::Receiver<HelperSignal>::Status::Value) return fail(std::string(kTooLong));
    HelperSignal& s = *r.value;
    if (auto* e = std::get_if<HelperError>(&s)) return fail(std::move(e->text));
    if (std::holds_alternative<Closed>(s)) {
      helper.closed_seen = true;
      return fail(std::string(kClosed));
    }
    if ((want == Want::Ready && std::holds_alternative<Ready>(s)) ||
        (want == Want::Listening && std::holds_alternative<Listening>(s)) ||
        (want == Want::Stopped && std::holds_alternative<Stopped>(s))) {
      return ok();
    }
  }
}

Status DictationBridge::prepare_locked(shell::App& app) {
  if (broken_) return fail(std::string(kCouldNotOpen));
  if (slot_) {
    auto ended = slot_->process->try_wait();
    if (!ended.ok()) return ok();
    // A helper whose output is gone can never answer again: replace it as if it had ended.
    const bool deaf = slot_->closed_seen || slot_->signals.disconnected();
    if (!ended.value() && !deaf) return ok();
  }
  auto launched = launch(app);
  if (!launched.ok()) return Failure{launched.error()};
  Helper helper = std::move(launched).value();
  auto ready = wait_for(helper, Want::Ready, options_.timings.prepare);
  if (!ready.ok()) {
    // Given up: it must not run on unseen, holding a microphone.
    terminate(helper);
    return ready;
  }
  if (slot_) terminate(*slot_);  // ended already, or alive without output
  slot_ = std::move(helper);
  return ok();
}

Status DictationBridge::prepare(shell::App& app) {
  std::lock_guard lock(mutex_);
  return prepare_locked(app);
}

Status DictationBridge::start(shell::App& app) {
  if (auto p = prepare(app); !p.ok()) return p;
  std::lock_guard lock(mutex_);
  if (broken_) return fail(std::string(kCouldNotOpen));
  if (!slot_) return fail(std::string(kUnavailable));
  // Answers left over from earlier exchanges must not decide this one.
  discard_stale(*slot_);
  if (auto s = send_helper_command(slot_->input.get(), "start"); !s.ok()) return s;
  return wait_for(*slot_, Want::Listening, options_.timings.start);
}

void DictationBridge::stop() {
  std::lock_guard lock(mutex_);
  if (broken_ || !slot_) return;
  discard_stale(*slot_);
  if (!send_helper_command(slot_->input.get(), "stop").ok()) return;
  (void)wait_for(*slot_, Want::Stopped, options_.timings.stop);
}

void DictationBridge::shutdown() {
  std::optional<Helper> helper;
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    helper.swap(slot_);
  }
  if (!helper) return;
  (void)send_helper_command(helper->input.get(), "exit");
  for (int i = 0; i < options_.timings.exit_checks; ++i) {
    auto ended = helper->process->try_wait();
    if (ended.ok() && ended.value()) return;  // released on the way out
    clock_.sleep_for(options_.timings.exit_check_interval);
  }
  (void)helper->process->kill();
  (void)helper->process->wait();
}

std::optional<std::uint64_t> DictationBridge::helper_id() {
  std::lock_guard lock(mutex_);
  if (!slot_) return std::nullopt;
  return slot_->process->id();
}

bool DictationBridge::broken() {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace parlowick::dictation
