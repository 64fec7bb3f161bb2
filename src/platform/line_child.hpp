#pragma once
// A child that answers in lines: the started process, the writer of its input, and a reader thread
// that hands each line of its output to the owner's function, which may put values on the child's
// channel. Reading stops at the end of the output, a failed read or a line that is not UTF-8.
// Dropping it ends the child with its group, cancels the read of its output and joins the reader,
// so no finished reader thread is kept beyond its child, and a descendant that still holds the
// output cannot hold the one who drops it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/processes.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace parlowick::platform {

// Far above any line a child writes; a longer line is dropped unread, and reading goes on.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// The body of a reader: lines from `output` to `on_line` until the output ends, a read fails, a line
// is not valid UTF-8 or `on_line` answers false. Lines over kMaxLineBytes are skipped.
void read_utf8_lines(PipeReader& output, const std::function<bool(std::string& line)>& on_line);

// For tests: reader threads of line children started and not yet joined, in this process.
std::size_t live_line_readers();

namespace detail {
void reader_started();
void reader_joined();
}  // namespace detail

template <class T>
class LineChild {
 public:
  // On the reader thread, for each line in order; false stops reading.
  using OnLine = std::function<bool(std::string& line, util::Sender<T>& out)>;
  // On the reader thread once reading is over, before the channel closes.
  using OnEnd = std::function<void(util::Sender<T>& out)>;

  // Takes a started child and reads its standard output. A child whose output is not piped is
  // ended and refused. When no thread can be started the child is ended and std::system_error
  // goes to the caller.
  static Result<std::unique_ptr<LineChild>> adopt(std::unique_ptr<Child> process, OnLine on_line, OnEnd on_end = {}) {
    std::unique_ptr<LineChild> child(new LineChild(std::move(process)));
    std::shared_ptr<PipeReader> output = child->process_->take_stdout();
    if (!output) return fail("the child's output is not piped");
    child->output_ = output;
    auto [sender, receiver] = util::make_channel<T>();
    child->lines_ = std::move(receiver);
    child->input_ = child->process_->take_stdin();
    detail::reader_started();
    try {
      child->reader_ = std::thread([output = std::move(output), out = std::move(sender), on_line = std::move(on_line),
                                    on_end = std::move(on_end)]() mutable {
        read_utf8_lines(*output, [&](std::string& line) { return on_line(line, out); });
        output.reset();  // closed once reading is over, unless a drop is cancelling it right now
        if (on_end) on_end(out);
        out.close();
      });
    } catch (const std::system_error&) {
      detail::reader_joined();
      throw;  // the child is ended on the way out
    }
    return child;
  }

  ~LineChild() {
    input_.reset();
    if (auto output = output_.lock()) output->cancel();
    if (process_) {
      // Also when it has ended: what it left running in its group goes with it.
      (void)process_->kill();
      (void)process_->wait();
    }
    if (reader_.joinable()) {
      reader_.join();
      detail::reader_joined();
    }
  }
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  Child& process() { return *process_; }
  // Empty when the child's input is not piped.
  PipeWriter* input() { return input_.get(); }
  util::Receiver<T>& lines() { return lines_; }

 private:
  explicit LineChild(std::unique_ptr<Child> process) : process_(std::move(process)) {}

  std::unique_ptr<Child> process_;
  std::unique_ptr<PipeWriter> input_;
  std::weak_ptr<PipeReader> output_;  // the reader thread owns it
  util::Receiver<T> lines_;
  std::thread reader_;
};

}  // namespace parlowick::platform
