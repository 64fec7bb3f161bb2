#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.hpp"
#include "util/latch.hpp"

namespace parlowick::app {
namespace {

using namespace std::chrono_literals;

// Jobs wait here until the test opens it; a waiter gives up after a while, so a failing test ends.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, 20s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Counts finished jobs and keeps the order they started in.
struct Tally {
  void started(int n) {
    std::lock_guard lock(mutex);
    order.push_back(n);
    max_at_once = std::max(max_at_once, ++running);
  }
  void finished() {
    std::lock_guard lock(mutex);
    --running;
    ++done;
  }
  int finished_count() {
    std::lock_guard lock(mutex);
    return done;
  }
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  int max_at_once = 0;
  int done = 0;
};

TEST(Runtime, BlockingPoolNeverSerialisesJobs) {
  Runtime runtime(1);
  constexpr int kJobs = 12;
  Latch all_running(kJobs);
  Latch finished(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    // Each job waits until every job has started: this only ends if they all run at once.
    runtime.spawn_blocking(Job{[&] {
                                 all_running.arrive_and_wait();
                                 finished.count_down();
                               },
                               nullptr});
  }
  finished.wait();
  EXPECT_GE(runtime.blocking_threads(), static_cast<std::size_t>(kJobs));
}

TEST(Runtime, IdleThreadsAreReused) {
  Runtime runtime(1);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    runtime.spawn_blocking(Job{[&] { done.set_value(); }, nullptr});
    done.get_future().wait();
    // Let the thread get back to waiting before the next job arrives.
    while (runtime.idle_blocking_threads() != runtime.blocking_threads()) std::this_thread::yield();
  }
  EXPECT_EQ(runtime.blocking_threads(), 1u);
}

TEST(Runtime, ThrowingJobLeavesThePoolWorking) {
  Runtime runtime(1);
  runtime.spawn(Job{[] { throw std::runtime_error("task"); }, nullptr});
  runtime.spawn_blocking(Job{[] { throw 7; }, nullptr});
  std::promise<int> task, job;
  runtime.spawn(Job{[&] { task.set_value(1); }, nullptr});
  runtime.spawn_blocking(Job{[&] { job.set_value(2); }, nullptr});
  EXPECT_EQ(task.get_future().get(), 1);
  EXPECT_EQ(job.get_future().get(), 2);
}

TEST(Runtime, QueuedAndLateJobsAreDroppedAtShutdown) {
  std::atomic<int> ran{0}, dropped{0};
  {
    Runtime runtime(1);
    Latch started(1), release(1);
    runtime.spawn(Job{[&] {
                        started.count_down();
                        release.wait();
                        ++ran;
                      },
                      [&] { ++dropped; }});
    started.wait();
    // The only worker is busy: these wait in the queue.
    for (int i = 0; i < 3; ++i) runtime.spawn(Job{[&] { ++ran; }, [&] { ++dropped; }});
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.count_down();
    });
    runtime.shutdown();
    releaser.join();
    runtime.spawn(Job{[&] { ++ran; }, [&] { ++dropped; }});
    runtime.spawn_blocking(Job{[&] { ++ran; }, [&] { ++dropped; }});
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(dropped.load(), 5);
}

// At its upper number the pool starts no more threads: the other jobs wait and then run in the
// order they came.
TEST(Runtime, BlockingPoolStopsAtItsUpperNumberAndKeepsTheRestInOrder) {
  Runtime runtime(1, 4);
  Gate gate;
  Tally tally;
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn_blocking(Job{[&, i] {
                                 tally.started(i);
                                 gate.pass();
                                 tally.finished();
                               },
                               nullptr});
  }
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(tally.mutex);
    return tally.running == 4;
  }));
  EXPECT_EQ(runtime.blocking_threads(), 4u);
  gate.open();
  ASSERT_TRUE(testing::wait_until([&] { return tally.finished_count() == kJobs; }));
  EXPECT_EQ(runtime.peak_blocking_threads(), 4u);
  {
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.max_at_once, 4);
  }

  // With a single thread nothing races: the waiting jobs run exactly in the order they came.
  Runtime single(1, 1);
  Gate first_gate;
  Tally in_order;
  for (int i = 0; i < 20; ++i) {
    single.spawn_blocking(Job{[&, i] {
                                in_order.started(i);
                                if (i == 0) first_gate.pass();
                                in_order.finished();
                              },
                              nullptr});
  }
  first_gate.open();
  ASSERT_TRUE(testing::wait_until([&] { return in_order.finished_count() == 20; }));
  std::lock_guard lock(in_order.mutex);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(in_order.order, expected);
  EXPECT_EQ(single.peak_blocking_threads(), 1u);
}

// Ten thousand waiting jobs of one lane hold its few threads and nothing else: another lane's job
// runs at once, and the pool never grows past what the lanes may run.
TEST(Runtime, AFloodOnOneLaneLeavesTheOtherLanesTheirThreads) {
  Runtime runtime(1);
  auto& flooded = runtime.make_lane(2);
  auto& other = runtime.make_lane(2);
  Gate gate;
  Tally tally;
  constexpr int kFlood = 10000;
  for (int i = 0; i < kFlood; ++i) {
    runtime.spawn_blocking(flooded, Job{[&, i] {
                                          tally.started(i);
                                          gate.pass();
                                          tally.finished();
                                        },
                                        nullptr});
  }
  std::promise<void> ran;
  runtime.spawn_blocking(other, Job{[&] { ran.set_value(); }, nullptr});
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard lock(tally.mutex);
    EXPECT_LE(tally.running, 2);
  }
  gate.open();
  ASSERT_TRUE(testing::wait_until([&] { return tally.finished_count() == kFlood; }, 60s));
  EXPECT_LE(runtime.peak_blocking_threads(), 3u);
  std::lock_guard lock(tally.mutex);
  EXPECT_EQ(tally.max_at_once, 2);
}

TEST(Runtime, ALaneOfOneRunsItsJobsOneAtATimeInOrder) {
  Runtime runtime(1);
  auto& lane = runtime.make_lane(1);
  Tally tally;
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn_blocking(lane, Job{[&, i] {
                                       tally.started(i);
                                       std::this_thread::yield();
                                       tally.finished();
                                     },
                                     nullptr});
  }
  ASSERT_TRUE(testing::wait_until([&] { return tally.finished_count() == kJobs; }));
  std::lock_guard lock(tally.mutex);
  EXPECT_EQ(tally.max_at_once, 1);
  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(tally.order, expected);
}

TEST(Runtime, JobsWaitingInALaneAreDroppedAtShutdown) {
  std::atomic<int> ran{0}, dropped{0};
  Runtime runtime(1);
  auto& lane = runtime.make_lane(1);
  Latch started(1);
  Gate gate;
  runtime.spawn_blocking(lane, Job{[&] {
                                     started.count_down();
                                     gate.pass();
                                     ++ran;
                                   },
                                   [&] { ++dropped; }});
  started.wait();
  for (int i = 0; i < 3; ++i) runtime.spawn_blocking(lane, Job{[&] { ++ran; }, [&] { ++dropped; }});
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  runtime.shutdown();
  opener.join();
  runtime.spawn_blocking(lane, Job{[&] { ++ran; }, [&] { ++dropped; }});
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(dropped.load(), 4);
}

}  // namespace
}  // namespace parlowick::app
