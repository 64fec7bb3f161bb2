#include "dictation/helper_bridge.hpp"

#include <system_error>
#include <variant>

#include "util/resource_lookup.hpp"

namespace parlowick::dictation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThreadFailed = "That operation could not be completed.";

// One line of the helper's output: its signal, then its event, through `emit(event, payload)`.
template <class Emit>
bool take_helper_line(const std::string& line, util::Sender<HelperSignal>& signals, Emit&& emit) {
  auto message = decode_helper_message(line);
  if (!message) return true;
  auto effect = effect_of(*message);
  // The signal is queued before the event goes out, so a waiting command sees errors first.
  if (effect.signal) signals.send_bounded(std::move(*effect.signal), kMaxQueuedSignals);
  if (!effect.event.empty()) emit(effect.event, std::move(effect.payload));
  return true;
}

}  // namespace

std::string helper_file_name() { return std::string(texts::kHelperFile.here()); }

std::vector<fs::path> helper_candidates(const Result<fs::path>& resource_dir,
                                        const std::optional<fs::path>& dev_resources) {
  return util::resource_candidates(resource_dir, dev_resources, helper_file_name());
}

Status send_helper_command(platform::PipeWriter* input, std::string_view word, std::chrono::milliseconds limit) {
  if (input == nullptr) return fail(std::string(kNotAccepting));
  std::string line(word);
  line += '\n';
  if (!input->write_all_for(line, limit).ok()) return fail(std::string(kStoppedResponding));
  return ok();
}

void read_helper_messages(std::unique_ptr<platform::PipeReader> output, util::Sender<HelperSignal> signals,
                          shell::App* app) {
  platform::read_utf8_lines(*output, [&](std::string& line) {
    return take_helper_line(line, signals, [app](std::string_view event, std::string payload) {
      if (app != nullptr) (void)app->emit_all(event, std::move(payload));
    });
  });
  output.reset();
  signals.send(Closed{});  // always queued: the last word of the reader
  signals.close();
}

DictationBridge::DictationBridge(platform::Processes& processes, platform::Clock& clock, DictationOptions options)
    : options_(std::move(options)), processes_(processes), clock_(clock) {}

DictationBridge::~DictationBridge() {
  shutdown();
  // A broken slot keeps its helper through shutdown; here it goes (ended, its reader joined).
  std::lock_guard lock(mutex_);
  slot_.reset();
}

void DictationBridge::discard_stale(Helper& helper) {
  // The queue never holds more than this (and Closed), so a helper still sending cannot keep us here.
  for (std::size_t i = 0; i <= kMaxQueuedSignals; ++i) {
    auto r = helper.child->lines().try_recv();
    if (r.status != util::Receiver<HelperSignal>::Status::Value) return;
    if (std::holds_alternative<Closed>(*r.value)) {
      helper.closed_seen = true;
      return;
    }
  }
}

Result<DictationBridge::Helper> DictationBridge::launch(shell::App& app) {
  auto found = util::first_existing_file(helper_candidates(app.resource_dir(), options_.dev_resources));
  if (!found) return fail(std::string(kMissing));
  platform::ProcessOptions po;
  po.program = *found;
  po.stdin_mode = platform::Stdio::Pipe;
  po.stdout_mode = platform::Stdio::Pipe;
  po.stderr_mode = platform::Stdio::Null;
  std::shared_ptr<LevelPacer> pacer;
  try {
    pacer = std::make_shared<LevelPacer>(
        clock_, [&app](std::string_view event, std::string payload) { (void)app.emit_all(event, std::move(payload)); });
  } catch (const std::system_error&) {
    broken_ = true;
    return fail(std::string(kThreadFailed));
  }
  auto started = processes_.start(po);
  if (!started.ok()) return fail(std::string(kCouldNotStart) + started.error());
  try {
    auto child = HelperChild::adopt(
        std::move(started).value(),
        [pacer](std::string& line, util::Sender<HelperSignal>& signals) {
          return take_helper_line(line, signals, [&pacer](std::string_view event, std::string payload) {
            if (event == kLevelEvent) {
              pacer->level(std::move(payload));
            } else {
              pacer->event(event, std::move(payload));
            }
          });
        },
        [pacer](util::Sender<HelperSignal>& signals) {
          pacer->flush();  // the last level written still reaches the page
          signals.send(Closed{});  // always queued: the last word of the reader
        });
    if (!child.ok()) return fail(std::string(kNoResponse));
    return Helper{std::move(pacer), std::move(child).value(), false};
  } catch (const std::system_error&) {
    broken_ = true;
    return fail(std::string(kThreadFailed));
  }
}

Status DictationBridge::wait_for(Helper& helper, Want want, platform::TimePoint deadline) {
  if (helper.closed_seen) return fail(std::string(kClosed));
  auto& signals = helper.child->lines();
  {
    std::lock_guard lock(wait_mutex_);
    if (closing_) return fail(std::string(kClosed));
    waited_ = &signals;
  }
  auto result = take_signals(helper, want, deadline);
  std::lock_guard lock(wait_mutex_);
  waited_ = nullptr;
  return result;
}

Status DictationBridge::take_signals(Helper& helper, Want want, platform::TimePoint deadline) {
  for (;;) {
    if (clock_.now() >= deadline) return fail(std::string(kTooLong));
    auto r = helper.child->lines().recv_until(clock_, deadline);
    // Shutdown ended the wait: the helper is on its way out.
    if (r.status == util::Receiver<HelperSignal>::Status::Interrupted) return fail(std::string(kClosed));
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

Status DictationBridge::send(Helper& helper, std::string_view word, std::chrono::milliseconds limit) {
  platform::PipeWriter* input = helper.child->input();
  {
    std::lock_guard lock(wait_mutex_);
    if (closing_) return fail(std::string(kClosed));
    written_ = input;
  }
  auto sent = send_helper_command(input, word, limit);
  std::lock_guard lock(wait_mutex_);
  written_ = nullptr;
  // Shutdown gave up the write: the helper is on its way out.
  if (!sent.ok() && closing_) return fail(std::string(kClosed));
  return sent;
}

Status DictationBridge::command(Helper& helper, std::string_view word, Want want, std::chrono::milliseconds limit) {
  // One limit for the whole exchange: a helper that no longer reads its input cannot hold the
  // command in a write.
  const auto deadline = clock_.now() + limit;
  if (auto s = send(helper, word, limit); !s.ok()) return s;
  return wait_for(helper, want, deadline);
}

Status DictationBridge::prepare_locked(shell::App& app, std::optional<Helper>& given_up) {
  if (broken_) return fail(std::string(kCouldNotOpen));
  if (closing()) return fail(std::string(kUnavailable));
  if (slot_) {
    auto ended = slot_->child->process().try_wait();
    if (!ended.ok()) return ok();
    // A helper whose output is gone can never answer again: replace it as if it had ended.
    const bool deaf = slot_->closed_seen || slot_->child->lines().disconnected();
    if (!ended.value() && !deaf) return ok();
  }
  auto launched = launch(app);
  if (!launched.ok()) return Failure{launched.error()};
  Helper helper = std::move(launched).value();
  // Given up, it is ended (it must not run on unseen, holding a microphone), but only once the
  // lock is let go: ending it may take a while, and shutdown must not wait for that.
  auto ready = wait_for(helper, Want::Ready, clock_.now() + options_.timings.prepare);
  if (!ready.ok()) {
    given_up = std::move(helper);
    return ready;
  }
  given_up = std::move(slot_);  // the one it replaces: ended already, or alive without output
  slot_ = std::move(helper);
  return ok();
}

Status DictationBridge::prepare(shell::App& app) {
  std::optional<Helper> given_up;  // declared first, so ended after the lock is let go
  std::lock_guard lock(mutex_);
  return prepare_locked(app, given_up);
}

bool DictationBridge::closing() {
  std::lock_guard lock(wait_mutex_);
  return closing_;
}

Status DictationBridge::start(shell::App& app) {
  if (auto p = prepare(app); !p.ok()) return p;
  std::lock_guard lock(mutex_);
  if (broken_) return fail(std::string(kCouldNotOpen));
  if (!slot_) return fail(std::string(kUnavailable));
  // Answers left over from earlier exchanges must not decide this one.
  discard_stale(*slot_);
  return command(*slot_, "start", Want::Listening, options_.timings.start);
}

void DictationBridge::stop() {
  std::lock_guard lock(mutex_);
  if (broken_ || !slot_) return;
  discard_stale(*slot_);
  (void)command(*slot_, "stop", Want::Stopped, options_.timings.stop);
}

void DictationBridge::shutdown() {
  {
    std::lock_guard lock(wait_mutex_);
    closing_ = true;
    if (waited_ != nullptr) waited_->interrupt();
    // A helper that stopped reading would otherwise hold the command, and so mutex_, for the
    // write's whole limit.
    if (written_ != nullptr) written_->cancel();
  }
  std::optional<Helper> helper;
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    helper.swap(slot_);
  }
  if (!helper) return;
  // The word may take no longer than the checks that follow it.
  (void)send_helper_command(helper->child->input(), "exit",
                            options_.timings.exit_check_interval * options_.timings.exit_checks);
  for (int i = 0; i < options_.timings.exit_checks; ++i) {
    auto ended = helper->child->process().try_wait();
    if (ended.ok() && ended.value()) return;  // released on the way out
    clock_.sleep_for(options_.timings.exit_check_interval);
  }
  // Dropping it terminates and reaps it.
}

std::optional<std::uint64_t> DictationBridge::helper_id() {
  std::lock_guard lock(mutex_);
  if (!slot_) return std::nullopt;
  return slot_->child->process().id();
}

std::size_t DictationBridge::queued_signals() {
  std::lock_guard lock(mutex_);
  return slot_ ? slot_->child->lines().queued() : 0;
}

bool DictationBridge::broken() {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace parlowick::dictation
