#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fake/fake_clock.hpp"
#include "util/channel.hpp"

namespace parlowick::util {
namespace {

using namespace std::chrono_literals;
using Status = Receiver<int>::Status;

// A receive on the real clock that waits at most `limit`.
template <class T>
typename Receiver<T>::Received recv_for(Receiver<T>& rx, std::chrono::milliseconds limit) {
  platform::SteadyClock clock;
  return rx.recv_until(clock, clock.now() + limit);
}

TEST(SignalQueue, OrderThenClosedOnceTheSenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().status, Status::Empty);
  EXPECT_EQ(recv_for(rx, 10ms).status, Status::Timeout);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_FALSE(rx.disconnected());
  tx.close();
  EXPECT_TRUE(rx.disconnected());
  EXPECT_EQ(recv_for(rx, 10s).value, 1);  // queued values outlive the sender
  EXPECT_EQ(rx.try_recv().value, 2);
  EXPECT_EQ(recv_for(rx, 10s).status, Status::Closed);  // at once, not after the limit
  EXPECT_EQ(rx.try_recv().status, Status::Closed);
}

TEST(SignalQueue, SendingToAGoneReceiverIsLost) {
  auto [tx, rx] = make_channel<int>();
  rx.close();
  EXPECT_FALSE(tx.send(1));
}

TEST(SignalQueue, AWaitingReceiverWakesForAValueOrTheEnd) {
  auto [tx, rx] = make_channel<int>();
  std::thread sender([t = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    t.send(7);
    std::this_thread::sleep_for(20ms);
  });  // the sender goes away with the thread
  EXPECT_EQ(recv_for(rx, 30s).value, 7);
  EXPECT_EQ(recv_for(rx, 30s).status, Status::Closed);
  sender.join();
}

TEST(SignalQueue, ATimedReceiveRunsOnTheGivenClock) {
  platform::fake::FakeClock clock;
  auto [tx, rx] = make_channel<int>();
  const auto deadline = clock.now() + 5s;
  std::atomic<bool> done{false};
  Receiver<int>::Received got{Status::Empty, std::nullopt};
  std::thread waiter([&] {
    got = rx.recv_until(clock, deadline);
    done = true;
  });
  EXPECT_TRUE(clock.await_wait(0));
  clock.advance(5s - 1ms);
  EXPECT_FALSE(done);  // short of its deadline, it is not even woken
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(got.status, Status::Timeout);

  // A value still ends such a wait at once, whatever the clock does.
  const auto seen = clock.waits_begun();
  std::thread late([&] { got = rx.recv_until(clock, clock.now() + 1h); });
  EXPECT_TRUE(clock.await_wait(seen));
  tx.send(4);
  late.join();
  EXPECT_EQ(got.value, 4);
  EXPECT_EQ(clock.elapsed(), 5s);
}


TEST(SignalQueue, ABoundedSendKeepsTheEarliestAndNoRepeats) {
  auto [tx, rx] = make_channel<int>();
  for (int v : {1, 1, 1, 2, 2, 1, 3, 4, 5}) EXPECT_TRUE(tx.send_bounded(v, 4));
  EXPECT_EQ(rx.queued(), 4u);
  // Repeats of the last queued value add nothing; once full, later values are dropped.
  for (int want : {1, 2, 1, 3}) EXPECT_EQ(rx.try_recv().value, want);
  EXPECT_EQ(rx.try_recv().status, Status::Empty);
  // A value equal to one already taken is new again.
  EXPECT_TRUE(tx.send_bounded(3, 4));
  EXPECT_EQ(rx.try_recv().value, 3);
  // A plain send still gets in past the bound (the last word of a sender).
  for (int v : {6, 7, 8, 9, 10}) tx.send_bounded(v, 4);
  tx.send(11);
  EXPECT_EQ(rx.queued(), 5u);
  rx.close();
  EXPECT_FALSE(tx.send_bounded(12, 4));
}

TEST(SignalQueue, AnInterruptEndsAWaitAtOnceAndEveryLaterOne) {
  platform::fake::FakeClock clock;
  auto [tx, rx] = make_channel<int>();
  Receiver<int>::Received got{Status::Empty, std::nullopt};
  std::thread waiter([&] { got = rx.recv_until(clock, clock.now() + 1h); });
  EXPECT_TRUE(clock.await_wait(0));
  rx.interrupt();
  waiter.join();
  EXPECT_EQ(got.status, Status::Interrupted);
  EXPECT_EQ(clock.elapsed(), 0s);  // not by the clock
  // Values still queued come first; then every receive ends at once.
  tx.send(5);
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 1h).value, 5);
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 1h).status, Status::Interrupted);
}

}  // namespace
}  // namespace parlowick::util
