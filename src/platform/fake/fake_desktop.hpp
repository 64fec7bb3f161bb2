#pragma once
// An in-memory desktop: windows with owners, titles and styles, a z-order, a foreground window and
// processes. Every state-changing call is written to a log so tests can check order.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace parlowick::platform::fake {

struct FakeWindow {
  ProcessId pid = 0;
  ThreadId tid = 0;
  std::string class_name{};
  std::string title{};
  bool visible = true;
  bool minimised = false;
  bool topmost = false;
  bool elevated = false;  // its program runs at a higher integrity level than ours
};

// What one set_foreground call does.
enum class ForegroundOutcome {
  Grant,        // succeeds and the window is in front at once
  Refuse,       // fails, nothing changes
  ReportOnly,   // reports success, but the window never comes forward
};

class FakeDesktop : public Desktop {
 public:
  // Adds a window at the top of the z-order.
  WindowHandle add(FakeWindow w) {
    std::lock_guard lock(m_);
    const WindowHandle h = next_++;
    windows_[h] = std::move(w);
    insert_at(0, h);
    return h;
  }
  void close(WindowHandle h) {
    std::lock_guard lock(m_);
    windows_.erase(h);
    std::erase(z_, h);
    if (fg_ == h) fg_ = 0;
  }
  FakeWindow& window(WindowHandle h) {
    std::lock_guard lock(m_);
    return windows_.at(h);
  }
  void set_foreground_now(WindowHandle h) {
    std::lock_guard lock(m_);
    fg_ = h;
  }
  // Makes `h` the foreground window once foreground_window has been asked `after_queries` more times.
  void foreground_later(WindowHandle h, int after_queries) {
    std::lock_guard lock(m_);
    pending_fg_ = h;
    pending_after_ = after_queries;
  }
  // Outcomes of the coming set_foreground calls; Grant once the script runs out.
  void script_set_foreground(std::vector<ForegroundOutcome> outcomes) {
    std::lock_guard lock(m_);
    fg_script_.assign(outcomes.begin(), outcomes.end());
  }
  // Moves a window to the top (or just below the topmost windows when it is not topmost itself).
  void raise(WindowHandle h) {
    std::lock_guard lock(m_);
    raise_locked(h);
  }
  void set_z_order(std::vector<WindowHandle> top_first) {
    std::lock_guard lock(m_);
    z_ = std::move(top_first);
  }
  void set_process_path(ProcessId pid, std::optional<std::string> path) {
    std::lock_guard lock(m_);
    paths_[pid] = std::move(path);
  }
  void set_current_process(ProcessId pid, ThreadId tid) {
    std::lock_guard lock(m_);
    own_pid_ = pid;
    own_tid_ = tid;
  }
  void fail_set_topmost(bool fail) {
    std::lock_guard lock(m_);
    fail_topmost_ = fail;
  }
  // Called inside bring_to_top, e.g. to throw.
  std::function<void()> on_bring_to_top;
  // Called inside set_topmost before it takes effect.
  std::function<void(WindowHandle, bool)> on_set_topmost;

  std::vector<std::string> log() {
    std::lock_guard lock(m_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(m_);
    log_.clear();
  }
  int topmost_calls(bool topmost) {
    std::lock_guard lock(m_);
    return topmost ? topmost_on_ : topmost_off_;
  }
  int foreground_queries() {
    std::lock_guard lock(m_);
    return fg_queries_;
  }

  // Desktop
  WindowHandle foreground_window() override {
    std::lock_guard lock(m_);
    ++fg_queries_;
    if (pending_fg_ != 0 && --pending_after_ <= 0) {
      fg_ = pending_fg_;
      pending_fg_ = 0;
    }
    return windows_.contains(fg_) ? fg_ : 0;
  }
  ProcessId window_process_id(WindowHandle h) override { return get(h, &FakeWindow::pid, ProcessId{0}); }
  ThreadId window_thread_id(WindowHandle h) override { return get(h, &FakeWindow::tid, ThreadId{0}); }
  std::string class_name(WindowHandle h) override { return get(h, &FakeWindow::class_name, std::string()); }
  std::string title(WindowHandle h) override { return get(h, &FakeWindow::title, std::string()); }
  bool is_window(WindowHandle h) override {
    std::lock_guard lock(m_);
    return windows_.contains(h);
  }
  bool is_visible(WindowHandle h) override { return get(h, &FakeWindow::visible, false); }
  bool is_minimised(WindowHandle h) override { return get(h, &FakeWindow::minimised, false); }
  void restore(WindowHandle h) override {
    std::lock_guard lock(m_);
    log_.push_back("restore " + std::to_string(h));
    if (auto it = windows_.find(h); it != windows_.end()) it->second.minimised = false;
  }
  bool set_foreground(WindowHandle h) override {
    std::lock_guard lock(m_);
    log_.push_back("set_foreground " + std::to_string(h));
    ForegroundOutcome o = ForegroundOutcome::Grant;
    if (!fg_script_.empty()) {
      o = fg_script_.front();
      fg_script_.pop_front();
    }
    if (o == ForegroundOutcome::Refuse || !windows_.contains(h)) return false;
    if (o == ForegroundOutcome::Grant) {
      fg_ = h;
      raise_locked(h);
    }
    return true;
  }
  bool bring_to_top(WindowHandle h) override {
    {
      std::lock_guard lock(m_);
      log_.push_back("bring_to_top " + std::to_string(h));
    }
    if (on_bring_to_top) on_bring_to_top();
    return true;
  }
  bool attach_thread_input(ThreadId from, ThreadId to, bool attach) override {
    std::lock_guard lock(m_);
    log_.push_back(std::string(attach ? "attach " : "detach ") + std::to_string(from) + "->" + std::to_string(to));
    return attach_ok_;
  }
  bool attach_ok_ = true;

  bool set_topmost(WindowHandle h, bool topmost) override {
    if (on_set_topmost) on_set_topmost(h, topmost);
    std::lock_guard lock(m_);
    ++(topmost ? topmost_on_ : topmost_off_);
    log_.push_back(std::string(topmost ? "topmost " : "notopmost ") + std::to_string(h));
    auto it = windows_.find(h);
    if (fail_topmost_ || it == windows_.end()) return false;
    it->second.topmost = topmost;
    if (topmost) {
      std::erase(z_, h);
      insert_at(0, h);
    } else {
      raise_locked(h);
    }
    return true;
  }
  bool has_topmost_style(WindowHandle h) override { return get(h, &FakeWindow::topmost, false); }
  WindowHandle window_above(WindowHandle h) override {
    std::lock_guard lock(m_);
    ++above_calls_;
    for (std::size_t i = 0; i < z_.size(); ++i) {
      if (z_[i] == h) return i == 0 ? 0 : z_[i - 1];
    }
    return 0;
  }
  std::vector<WindowHandle> top_level_windows() override {
    std::lock_guard lock(m_);
    return z_;
  }
  ProcessId current_process_id() override {
    std::lock_guard lock(m_);
    return own_pid_;
  }
  ThreadId current_thread_id() override {
    std::lock_guard lock(m_);
    return own_tid_;
  }
  std::optional<std::string> process_image_path(ProcessId pid) override {
    std::lock_guard lock(m_);
    auto it = paths_.find(pid);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
  }
  bool is_window_elevated_above_us(WindowHandle h) override { return get(h, &FakeWindow::elevated, false); }
  int window_above_calls() {
    std::lock_guard lock(m_);
    return above_calls_;
  }

 private:
  template <class T>
  T get(WindowHandle h, T FakeWindow::*field, T fallback) {
    std::lock_guard lock(m_);
    auto it = windows_.find(h);
    return it == windows_.end() ? fallback : it->second.*field;
  }
  void raise_locked(WindowHandle h) {
    auto it = windows_.find(h);
    if (it == windows_.end()) return;
    std::erase(z_, h);
    std::size_t pos = 0;
    if (!it->second.topmost) {
      while (pos < z_.size() && windows_.contains(z_[pos]) && windows_.at(z_[pos]).topmost) ++pos;
    }
    insert_at(pos, h);
  }
  // push_back and rotate: GCC 12 at -O3 sees a null pointer in vector::insert that is not there.
  void insert_at(std::size_t pos, WindowHandle h) {
    z_.push_back(h);
    std::rotate(z_.begin() + static_cast<std::ptrdiff_t>(pos), z_.end() - 1, z_.end());
  }

  std::mutex m_;
  std::map<WindowHandle, FakeWindow> windows_;
  std::vector<WindowHandle> z_;  // top first
  WindowHandle next_ = 0x100;
  WindowHandle fg_ = 0;
  WindowHandle pending_fg_ = 0;
  int pending_after_ = 0;
  std::deque<ForegroundOutcome> fg_script_;
  std::map<ProcessId, std::optional<std::string>> paths_;
  ProcessId own_pid_ = 1;
  ThreadId own_tid_ = 1;
  bool fail_topmost_ = false;
  std::vector<std::string> log_;
  int topmost_on_ = 0;
  int topmost_off_ = 0;
  int fg_queries_ = 0;
  int above_calls_ = 0;
};

}  // namespace parlowick::platform::fake
