#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace parlowick::app {
namespace {

TEST(Runtime, BlockingPoolNeverSerialisesJobs) {
  Runtime runtime(1);
  constexpr int kJobs = 12;
  std::latch all_running(kJobs);
  std::latch finished(kJobs);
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
    std::latch started(1), release(1);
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

}  // namespace
}  // namespace parlowick::app
