/*
 * Checks that a latch opens at zero for all its waiters and stays open, and that a wait can also
 * end through its clock's timeout or a stop request.
 */
#include "runtime/count_down_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pacenet::runtime {
namespace {

using namespace std::chrono_literals;

TEST(CountDownLatchTest, ReleasesEveryWaiterAtZeroAndStaysOpen) {
  CountDownLatch latch(2);
  std::atomic<int> released{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (latch.wait_for(10s)) ++released;
    });
  }
  latch.count_down();
  EXPECT_EQ(latch.count(), 1u);
  latch.count_down();
  latch.count_down();  // below zero: no effect
  for (auto& waiter : waiters) waiter.join();
  // Waiters that arrive after the latch has opened count too, so the result does not depend on
  // when the threads start.
  EXPECT_EQ(released, 3);
  EXPECT_EQ(latch.count(), 0u);
  EXPECT_TRUE(latch.wait());
}

TEST(CountDownLatchTest, TimedWaitFollowsItsClockAndStopEndsAWait) {
  ManualClock clock;
  CountDownLatch latch(1, clock);
  std::atomic<bool> result{true};
  std::jthread timed([&] { result = latch.wait_for(30'000ms); });
  ASSERT_TRUE(clock.await_waiters(1, 10s));
  clock.advance(30'000ms);
  timed.join();
  EXPECT_FALSE(result);

  std::jthread stopped([&](std::stop_token stop) { result = latch.wait(stop); });
  // A wait without a timeout is also counted by the clock, so the stop request meets a thread that
  // is waiting.
  ASSERT_TRUE(clock.await_waiters(1, 10s));
  stopped.request_stop();
  stopped.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace pacenet::runtime
