#include "util/latch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace parlowick {
namespace {

// Many threads meeting at once, again and again: the pattern that hangs std::latch in the Windows build.
TEST(Latch, ManyThreadsMeetRepeatedly) {
  constexpr int kRounds = 50;
  constexpr int kThreads = 12;
  for (int round = 0; round < kRounds; ++round) {
    Latch all_arrived(kThreads);
    Latch finished(kThreads);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        all_arrived.arrive_and_wait();
        ++passed;
        finished.count_down();
      });
    }
    finished.wait();
    EXPECT_EQ(passed.load(), kThreads);
    for (auto& t : threads) t.join();
  }
}

TEST(Latch, OpensOnlyWhenTheCountIsReached) {
  Latch latch(3);
  EXPECT_FALSE(latch.try_wait());
  latch.count_down(2);
  EXPECT_FALSE(latch.try_wait());
  latch.count_down();
  EXPECT_TRUE(latch.try_wait());
  latch.wait();  // already open: returns at once
}

}  // namespace
}  // namespace parlowick
