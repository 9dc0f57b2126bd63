/*
 * Checks ScheduledExecutor by comparing the times at which tasks ran with the times they were due.
 * Most tests drive it with a ManualClock in a fixed rhythm: wait until the executor's threads are
 * idle, advance the clock, wait for the run or for idleness again, then read the RunLog. Keeping
 * that order matters, because an advance made while a run is still starting would shift its
 * recorded time. The tests about parallel runs and about shutdown from a task use the system clock
 * with zero delays and coordinate through latches instead.
 */
#include "runtime/scheduled_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <vector>

#include "runtime/count_down_latch.h"

namespace pacenet::runtime {
namespace {

using namespace std::chrono_literals;

// Measured in real time even where the tested clock is manual, so a run that never comes fails the
// test instead of hanging it.
constexpr auto kRealDeadline = 10s;

// Records the manual time of each run so that schedules can be checked exactly.
class RunLog {
 public:
  // Times count from construction, so logs created before the first advance share the same zero.
  explicit RunLog(ManualClock& clock) : clock_(clock), start_(clock.steady_now()) {}

  void record() {
    std::lock_guard guard(mutex_);
    runs_.push_back(std::chrono::duration_cast<Millis>(clock_.steady_now() - start_).count());
    changed_.notify_all();
  }
  // Runs recorded before the call count too. Surplus runs also satisfy it, so the exact number has
  // to be checked through runs().
  bool await_runs(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRealDeadline, [&] { return runs_.size() >= count; });
  }
  std::vector<std::int64_t> runs() {
    std::lock_guard guard(mutex_);
    return runs_;
  }

 private:
  ManualClock& clock_;
  const SteadyTime start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> runs_;  // guarded by mutex_; ms after start
};

// All executor threads are idle in their waits: the executor has seen everything up to now.
void await_idle(ManualClock& clock, const ScheduledExecutor& executor) {
  // A thread busy in a task is not waiting on the clock, so the full count is reached only once no
  // task is running.
  ASSERT_TRUE(clock.await_waiters(executor.thread_count(), kRealDeadline));
}

TEST(ScheduledExecutorTest, OneShotTaskRunsOnceWhenItsDelayHasPassed) {
  ManualClock clock;
  ScheduledExecutor executor("test-sched", 3, clock);
  RunLog log(clock);
  ScheduledTask task = executor.schedule([&] { log.record(); }, 120'000ms);
  await_idle(clock, executor);

  // One millisecond short of the delay: an empty log here rules out an early run, and the next 1
  // ms lands exactly on 120,000.
  clock.advance(119'999ms);
  await_idle(clock, executor);
  EXPECT_TRUE(log.runs().empty());

  clock.advance(1ms);
  ASSERT_TRUE(log.await_runs(1));
  await_idle(clock, executor);
  // Goes far past the due time, so that a task wrongly queued again would show up as a second
  // entry.
  clock.advance(1'000'000ms);
  await_idle(clock, executor);
  EXPECT_EQ(log.runs(), (std::vector<std::int64_t>{120'000}));
  EXPECT_TRUE(task.is_done());
  EXPECT_EQ(task.run_count(), 1u);
}

TEST(ScheduledExecutorTest, FixedRateCountsFromTheFirstDueTimeAndFixedDelayFromEachEnd) {
  // Each run takes 300 ms of manual time; first due at 1 s, then every 1 s.
  struct Case {
    bool fixed_rate;
    std::vector<std::int64_t> expected_runs;
  };
  // At a fixed rate the 300 ms run does not shift the next start: 1,000 + 1,000 = 2,000. With a
  // fixed delay the first run ends at 1,300, so the next starts at 2,300, ends at 2,600, and the
  // third starts at 3,600.
  for (const Case& c : {Case{true, {1'000, 2'000, 3'000}}, Case{false, {1'000, 2'300, 3'600}}}) {
    SCOPED_TRACE(c.fixed_rate ? "fixed rate" : "fixed delay");
    ManualClock clock;
    ScheduledExecutor executor("test-sched", 3, clock);
    RunLog log(clock);
    const auto task = [&] {
      log.record();
      // The task moves the clock itself, which gives the run its length without any real waiting.
      clock.advance(300ms);
    };
    if (c.fixed_rate) {
      executor.schedule_at_fixed_rate(task, 1'000ms, 1'000ms);
    } else {
      executor.schedule_with_fixed_delay(task, 1'000ms, 1'000ms);
    }
    await_idle(clock, executor);
    // Small steps, so that every due time is met exactly.
    while (log.runs().size() < c.expected_runs.size()) {
      clock.advance(100ms);
      await_idle(clock, executor);
    }
    EXPECT_EQ(log.runs(), c.expected_runs);
  }
}

TEST(ScheduledExecutorTest, ThrowingPeriodicTaskIsLoggedAndKeepsItsSchedule) {
  ManualClock clock;
  ScheduledExecutor executor("test-sched", 1, clock);
  RunLog log(clock);
  executor.schedule_at_fixed_rate(
      [&] {
        log.record();
        throw std::runtime_error("status source unavailable");
      },
      0ms, 100ms);
  ASSERT_TRUE(log.await_runs(1));
  // Waiting for idleness before each step lets the previous run finish at its own time. The run at
  // 0 plus three steps of 100 ms makes four runs, all on the one thread that has to survive each
  // throw.
  for (int i = 0; i < 3; ++i) {
    await_idle(clock, executor);
    clock.advance(100ms);
  }
  ASSERT_TRUE(log.await_runs(4));
  EXPECT_EQ(log.runs(), (std::vector<std::int64_t>{0, 100, 200, 300}));
}

TEST(ScheduledExecutorTest, CancelStopsFutureRunsAndEarlierTaskOvertakesAWaitingOne) {
  ManualClock clock;
  ScheduledExecutor executor("test-sched", 1, clock);
  RunLog late(clock);
  RunLog early(clock);
  ScheduledTask cancelled = executor.schedule([&] { late.record(); }, 10'000ms);
  await_idle(clock, executor);
  // Submitted second but due first: the only thread is already waiting for the task at 10,000 ms
  // and has to turn to this one.
  executor.schedule([&] { early.record(); }, 5'000ms);
  await_idle(clock, executor);
  clock.advance(5'000ms);
  ASSERT_TRUE(early.await_runs(1));
  cancelled.cancel();
  await_idle(clock, executor);
  // Moves the time from 5,000 to 15,000 ms, past the cancelled task's due time, so the empty log
  // is due to the cancellation and not to the clock.
  clock.advance(10'000ms);
  await_idle(clock, executor);
  EXPECT_EQ(early.runs(), (std::vector<std::int64_t>{5'000}));
  EXPECT_TRUE(late.runs().empty());
  EXPECT_TRUE(cancelled.is_done());
}

TEST(ScheduledExecutorTest, TasksRunOnSeveralThreadsAtOnce) {
  // The latches outlive the executor: its threads may still be leaving release.wait_for() when the
  // test body ends, and the executor joins them as it goes.
  CountDownLatch all_started(3);
  CountDownLatch release(1);
  ScheduledExecutor executor("test-sched", 3, SystemClock::instance());
  for (int i = 0; i < 3; ++i) {
    executor.schedule(
        [&] {
          // Each task reports in and then holds its thread, so the latch can reach zero in time
          // only if three threads are inside tasks together.
          all_started.count_down();
          release.wait_for(kRealDeadline);
        },
        0ms);
  }
  EXPECT_TRUE(all_started.wait_for(kRealDeadline)) << "three tasks must run at the same time";
  release.count_down();
}

TEST(ScheduledExecutorTest, ShutdownDiscardsPendingRunsWaitsForRunningOnesAndIsIdempotent) {
  ManualClock clock;
  auto executor = std::make_unique<ScheduledExecutor>("test-sched", 2, clock);
  CountDownLatch running(1);
  CountDownLatch release(1);
  std::atomic<bool> finished{false};
  executor->schedule(
      [&] {
        running.count_down();
        release.wait_for(kRealDeadline);
        finished = true;
      },
      0ms);
  ScheduledTask pending = executor->schedule([] { FAIL() << "must not run"; }, 1'000ms);
  // Without this wait, shutdown could find the first task still pending and discard it instead of
  // waiting for it.
  ASSERT_TRUE(running.wait_for(kRealDeadline));

  // Needs a thread of its own: shutdown() blocks until the running task ends, and that task waits
  // for the release given below.
  std::jthread stopper([&] { executor->shutdown(); });
  release.count_down();
  stopper.join();
  EXPECT_TRUE(finished) << "shutdown returns only after the running task ended";
  EXPECT_TRUE(pending.is_cancelled());
  EXPECT_EQ(executor->pending_count(), 0u);
  // After shutdown, a new task is not queued, and the caller gets a handle that is already
  // cancelled.
  EXPECT_TRUE(executor->schedule([] {}, 0ms).is_cancelled());
  executor->shutdown();
  executor.reset();
}

TEST(ScheduledExecutorTest, ShutdownFromOwnTaskIsRefused) {
  ScheduledExecutor executor("test-sched", 1, SystemClock::instance());
  CountDownLatch done(1);
  std::atomic<bool> refused{false};
  executor.schedule(
      [&] {
        try {
          // Shutdown waits for running tasks, so a task calling it would wait for itself; the
          // executor throws std::logic_error instead.
          executor.shutdown();
        } catch (const std::logic_error&) {
          refused = true;
        }
        // Placed after the try block so that the test goes on whether the call was refused or
        // simply returned.
        done.count_down();
      },
      0ms);
  ASSERT_TRUE(done.wait_for(kRealDeadline));
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace pacenet::runtime
