#pragma once
// Processes that run nowhere: each start is recorded and answered by a scripted child, so that
// the cases a real program can hardly produce (a start that fails, a pipe that breaks at once,
// a missing pipe) can be tested.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/processes.hpp"

namespace parlowick::platform::fake {

// What one started child does.
struct ChildScript {
  std::optional<std::string> start_error;  // the start fails with this text
  bool no_stdin = false;
  bool no_stdout = false;
  bool stdin_fails = false;   // every write fails, as on a broken pipe
  bool stdin_stalls = false;  // no write finishes: each gives up at its time limit
  bool stdin_held = false;    // no write finishes: each waits until cancelled or until its limit has passed (real time)
  std::string stdout_data;    // read by whoever takes standard output, then its end
  bool stdout_held_open = false;  // a descendant holds it: after its data a read waits until cancelled
  std::string stderr_data;
  bool stderr_held_open = false;  // a descendant holds it: after its data a read waits until cancelled
  int exit_code = 0;
  bool runs_until_killed = false;  // otherwise it has ended by the first question
  std::string ends_when_written;   // a running child ends once its input holds this
};

struct ChildRecord {
  ProcessOptions options;
  std::uint64_t id = 0;
  std::string written;
  std::vector<std::chrono::milliseconds> write_limits;  // one a write, recorded as it starts
  bool input_cancelled = false;                         // cancel() was called on its input
  bool killed = false;  // terminated by kill() while it ran
  bool waited = false;
  bool group_ended = false;  // kill() was called: what it left running went too
};

class FakeProcesses final : public Processes {
 public:
  // Scripts for the next starts, in order; starts beyond them get a default child.
  void push(ChildScript script) {
    std::lock_guard lock(state_->mutex);
    scripts_.push_back(std::move(script));
  }
  std::vector<ChildRecord> records() {
    std::lock_guard lock(state_->mutex);
    return state_->records;
  }

  Result<std::unique_ptr<Child>> start(const ProcessOptions& options) override {
    std::lock_guard lock(state_->mutex);
    ChildScript script;
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
    if (script.start_error) return fail(*script.start_error);
    const std::size_t index = state_->records.size();
    state_->records.push_back({options, 1000 + index, "", {}, false, false, false});
    return std::unique_ptr<Child>(std::make_unique<FakeChild>(state_, index, std::move(script)));
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<ChildRecord> records;
  };

  class StringReader final : public PipeReader {
   public:
    explicit StringReader(std::string data, bool held_open = false) : data_(std::move(data)), held_open_(held_open) {}
    Result<std::size_t> read(std::span<char> buffer) override {
      std::unique_lock lock(mutex_);
      if (held_open_ && at_ == data_.size()) cancelled_changed_.wait(lock, [&] { return cancelled_; });
      if (cancelled_) return std::size_t{0};
      const std::size_t n = std::min(buffer.size(), data_.size() - at_);
      std::copy_n(data_.data() + at_, n, buffer.data());
      at_ += n;
      return n;
    }
    void cancel() override {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      cancelled_changed_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable cancelled_changed_;
    std::string data_;
    std::size_t at_ = 0;
    bool held_open_;
    bool cancelled_ = false;
  };

  class Writer final : public PipeWriter {
   public:
    Writer(std::shared_ptr<State> state, std::size_t index, const ChildScript& script)
        : state_(std::move(state)),
          index_(index),
          fails_(script.stdin_fails),
          stalls_(script.stdin_stalls),
          held_(script.stdin_held) {}
    Status write_all_for(std::string_view bytes, std::chrono::milliseconds limit) override {
      {
        std::lock_guard lock(state_->mutex);
        state_->records[index_].write_limits.push_back(limit);
      }
      std::unique_lock lock(mutex_);
      if (held_) {
        const auto cancelled = [&] { return cancelled_; };
        if (limit == kNoTimeLimit) {
          cancelled_changed_.wait(lock, cancelled);
        } else if (!cancelled_changed_.wait_for(lock, limit, cancelled)) {
          return fail(std::string(kWriteTimedOut));
        }
      }
      if (cancelled_) return fail(std::string(kWriteCancelled));
      if (fails_) return fail("The pipe is being closed. (os error 232)");
      if (stalls_) return fail(std::string(kWriteTimedOut));
      std::lock_guard state_lock(state_->mutex);
      state_->records[index_].written.append(bytes);
      return ok();
    }
    void cancel() override {
      {
        std::lock_guard lock(state_->mutex);
        state_->records[index_].input_cancelled = true;
      }
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      cancelled_changed_.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
    std::size_t index_;
    bool fails_, stalls_, held_;
    std::mutex mutex_;
    std::condition_variable cancelled_changed_;
    bool cancelled_ = false;
  };

  class FakeChild final : public Child {
   public:
    FakeChild(std::shared_ptr<State> state, std::size_t index, ChildScript script)
        : state_(std::move(state)), index_(index), script_(std::move(script)) {}
    std::uint64_t id() const override { return 1000 + index_; }
    std::unique_ptr<PipeWriter> take_stdin() override {
      if (script_.no_stdin || stdin_taken_) return nullptr;
      stdin_taken_ = true;
      return std::make_unique<Writer>(state_, index_, script_);
    }
    std::unique_ptr<PipeReader> take_stdout() override {
      if (script_.no_stdout || stdout_taken_) return nullptr;
      stdout_taken_ = true;
      return std::make_unique<StringReader>(script_.stdout_data, script_.stdout_held_open);
    }
    std::unique_ptr<PipeReader> take_stderr() override {
      if (stderr_taken_) return nullptr;
      stderr_taken_ = true;
      return std::make_unique<StringReader>(script_.stderr_data, script_.stderr_held_open);
    }
    Result<std::optional<int>> try_wait() override { return state_now(); }
    Result<std::optional<int>> wait_for(std::chrono::milliseconds) override { return state_now(); }
    Result<int> wait() override {
      std::lock_guard lock(state_->mutex);
      state_->records[index_].waited = true;
      return killed() ? 1 : script_.exit_code;
    }
    Status kill() override {
      std::lock_guard lock(state_->mutex);
      auto& record = state_->records[index_];
      record.group_ended = true;
      if (!state_locked()) record.killed = true;  // one that has ended keeps its exit code
      return ok();
    }

   private:
    bool killed() const { return state_->records[index_].killed; }
    std::optional<int> state_now() {
      std::lock_guard lock(state_->mutex);
      return state_locked();
    }
    std::optional<int> state_locked() {
      if (killed()) return 1;
      const auto& written = state_->records[index_].written;
      if (!script_.ends_when_written.empty() && written.find(script_.ends_when_written) != std::string::npos) {
        return script_.exit_code;
      }
      if (script_.runs_until_killed) return std::nullopt;
      return script_.exit_code;
    }

    std::shared_ptr<State> state_;
    std::size_t index_;
    ChildScript script_;
    bool stdin_taken_ = false, stdout_taken_ = false, stderr_taken_ = false;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::deque<ChildScript> scripts_;
};

}  // namespace parlowick::platform::fake
