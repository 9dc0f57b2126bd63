/*
 * Exercises waiting on a clock that a test advances by hand, then briefly the real clock. In the
 * manual tests a second thread blocks in wait_for or sleep_for, the test calls await_waiters until
 * that thread is counted as waiting, and only then does it advance time or end the wait in another
 * way. That handshake keeps the results independent of thread scheduling.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pacenet::runtime {
namespace {

using namespace std::chrono_literals;

// Real time, not simulated time: it only limits how long a failing test can hang.
constexpr auto kRealDeadline = 10s;

TEST(ManualClockTest, AdvanceMovesWallAndSteadyTimeTogether) {
  ManualClock clock(1'000);
  const SteadyTime start = clock.steady_now();
  clock.advance(1'500ms);
  // Starts at 1'000 ms and moves by 1'500 ms, hence 2'500.
  EXPECT_EQ(clock.now_utc_ms(), 2'500);
  EXPECT_EQ(clock.steady_now() - start, 1'500ms);
}

TEST(ManualClockTest, WaitEndsOnlyWhenTheDeadlineIsReached) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<bool> finished{false};
  // Starts as true, so the false expected below must have come from wait_for.
  std::atomic<bool> result{true};

  std::jthread waiter([&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    result = clock.wait_for(lock, cv, stop, 5'000ms, [] { return false; });
    finished = true;
  });

  // The timeout counts from the moment of the call, so advancing before the thread waits would
  // push its deadline back.
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  clock.advance(4'999ms);
  // Still waiting: the thread re-checked and went back to its wait.
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  EXPECT_FALSE(finished);
  // 4'999 + 1 reaches 5'000 ms exactly, which must already count as expired.
  clock.advance(1ms);
  waiter.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(result);
  EXPECT_EQ(clock.waiting_count(), 0u);
}

TEST(ManualClockTest, PredicateAndStopEndTheWaitBeforeTheDeadline) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  bool ready = false;  // guarded by mutex

  std::atomic<bool> by_predicate{false};
  std::jthread waiter([&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    by_predicate = clock.wait_for(lock, cv, stop, 60'000ms, [&] { return ready; });
  });
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  {
    std::lock_guard guard(mutex);
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(by_predicate);

  // Starts as true, so that the expected false proves sleep_for returned it.
  std::atomic<bool> slept{true};
  std::jthread sleeper([&](std::stop_token stop) { slept = clock.sleep_for(60'000ms, stop); });
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_FALSE(slept) << "a stop request must cut the pause short";
}

TEST(ManualClockTest, SeveralWaitersWakeInDeadlineOrder) {
  ManualClock clock;
  std::mutex order_mutex;
  std::condition_variable order_changed;
  std::vector<int> order;  // guarded by order_mutex
  std::vector<std::jthread> sleepers;
  for (int seconds : {3, 1, 2}) {
    // seconds is captured by value because the loop variable is gone before the sleeper uses it.
    sleepers.emplace_back([&, seconds] {
      clock.sleep_for(std::chrono::seconds(seconds));
      std::lock_guard guard(order_mutex);
      order.push_back(seconds);
      order_changed.notify_all();
    });
  }
  // All three must be asleep before the first step, so that their deadlines lie 1, 2 and 3 s after
  // the same instant.
  ASSERT_TRUE(clock.await_waiters(3, kRealDeadline));
  for (std::size_t woken = 1; woken <= 3; ++woken) {
    clock.advance(1s);
    std::unique_lock lock(order_mutex);
    // The next advance has to wait for this entry, or two sleepers could be awake together and
    // append in either order.
    ASSERT_TRUE(order_changed.wait_for(lock, kRealDeadline, [&] { return order.size() == woken; }));
  }
  for (auto& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SystemClockTest, WaitHonoursPredicateAndShortTimeout) {
  auto& clock = SystemClock::instance();
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // With a timeout of zero, a predicate that holds still gives true.
  EXPECT_TRUE(clock.wait_for(lock, cv, {}, 0ms, [] { return true; }));
  EXPECT_FALSE(clock.wait_for(lock, cv, {}, 1ms, [] { return false; }));
  // Adding the largest duration to the present would overflow, so the result is capped at the
  // maximum.
  EXPECT_EQ(clock.deadline_after(Millis::max()), SteadyTime::max());
  const auto wall = clock.now_utc_ms();
  EXPECT_GT(wall, 1'600'000'000'000);  // after 2020: a wall clock, not a steady one
}

}  // namespace
}  // namespace pacenet::runtime
