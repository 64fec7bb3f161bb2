#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "util/channel.hpp"

namespace parlowick::util {
namespace {

using namespace std::chrono_literals;
using Status = Receiver<int>::Status;

TEST(SignalQueue, OrderThenClosedOnceTheSenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().status, Status::Empty);
  EXPECT_EQ(rx.recv_for(10ms).status, Status::Timeout);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_FALSE(rx.disconnected());
  tx.close();
  EXPECT_TRUE(rx.disconnected());
  EXPECT_EQ(rx.recv_for(10s).value, 1);  // queued values outlive the sender
  EXPECT_EQ(rx.try_recv().value, 2);
  EXPECT_EQ(rx.recv_for(10s).status, Status::Closed);  // at once, not after the limit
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
  EXPECT_EQ(rx.recv_for(30s).value, 7);
  EXPECT_EQ(rx.recv_for(30s).status, Status::Closed);
  sender.join();
}

}  // namespace
}  // namespace parlowick::util
