/*
 * Checks ThreadPool with real threads: its size limits, task order, growth and retirement, error
 * handling, shutdown and thread names. Tasks report progress through latches, and some block on a
 * release latch, which keeps workers busy while the test looks at the pool's state. Results
 * written by tasks are read after a latch wait or after shutdown() has joined the workers, and
 * that ordering is what lets plain variables be shared without a lock.
 */
#include "runtime/thread_pool.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/count_down_latch.h"
#include "runtime/logging.h"
#include "support/captured_log.h"

namespace pacenet::runtime {
namespace {

using namespace std::chrono_literals;

// Longest wait for a latch, so a lost task or a stuck worker ends in a failure instead of a hang.
constexpr auto kDeadline = 10s;

// Counts down a latch when the thread that set it ends, so a test can wait for a worker to exit.
struct ExitNotice {
  // Stays null on threads where no task set it, and those end without a notice.
  CountDownLatch* latch = nullptr;
  ~ExitNotice() {
    if (latch != nullptr) latch->count_down();
  }
};
// Each thread has its own copy, destroyed as that thread ends. A task that sets the latch
// therefore arms a notice for the worker it happens to run on.
thread_local ExitNotice exit_notice;

std::string current_thread_name() {
  // Linux limits a thread name to 15 characters plus the terminating zero. The zero fill makes the
  // result an empty string if the call writes nothing.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadPoolTest, RejectsImpossibleSizes) {
  struct Case {
    std::size_t core;
    std::size_t max;
    std::chrono::milliseconds keep_alive;
  };
  // The cases are a pool with no threads at all, a maximum below the core size (2 < 3), and a
  // negative keep-alive.
  for (const Case& c : {Case{0, 0, 1s}, Case{3, 2, 1s}, Case{1, 1, -1ms}}) {
    EXPECT_THROW(ThreadPool("bad", c.core, c.max, c.keep_alive), std::invalid_argument)
        << "core " << c.core << ", max " << c.max << ", keep-alive " << c.keep_alive.count();
  }
}

TEST(ThreadPoolTest, OneThreadRunsTasksInSubmissionOrder) {
  std::vector<int> order;  // Only the single worker writes; read after it is joined.
  ThreadPool pool("fifo", 1, 1, 1s);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(pool.submit([&order, i] { order.push_back(i); }));
  }
  // Runs the queue to its end before joining, so all 1000 entries are present when the vector is
  // read.
  pool.shutdown();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

TEST(ThreadPoolTest, QueuesFarMoreTasksThanThreadsWithoutLosingAny) {
  constexpr int kTasks = 10'000;
  // One counter per task, because a total would not notice one task lost and another run twice.
  std::vector<std::atomic<int>> runs(kTasks);
  CountDownLatch all_ran(kTasks);
  ThreadPool pool("many", 2, 4, 1s);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.submit([&, i] {
      runs[i].fetch_add(1);
      all_ran.count_down();
    }));
  }
  ASSERT_TRUE(all_ran.wait_for(kDeadline));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_LE(pool.thread_count(), 4u);
}

TEST(ThreadPoolTest, GrowsToMaxWhileAllThreadsAreBusyAndRetiresExtrasAfterKeepAlive) {
  CountDownLatch started(3);
  CountDownLatch release(1);
  CountDownLatch extras_exited(2);
  CountDownLatch late_task_ran(1);
  // One core thread and at most three in all, so two extras can retire, which is the count
  // extras_exited starts from.
  ThreadPool pool("grow", 1, 3, 20ms);
  EXPECT_EQ(pool.thread_count(), 1u);

  // Three tasks that only finish together prove three threads run at once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      // Set by all three tasks, since any of them may land on the core thread. That thread stays
      // until shutdown, so the two notices awaited before then come from the extras.
      exit_notice.latch = &extras_exited;
      started.count_down();
      release.wait_for(kDeadline);
    }));
  }
  ASSERT_TRUE(started.wait_for(kDeadline));
  EXPECT_EQ(pool.thread_count(), 3u);

  // At the maximum, a further task waits in the queue instead of starting a fourth thread.
  ASSERT_TRUE(pool.submit([&] { late_task_ran.count_down(); }));
  EXPECT_EQ(pool.thread_count(), 3u);

  release.count_down();
  ASSERT_TRUE(late_task_ran.wait_for(kDeadline));
  ASSERT_TRUE(extras_exited.wait_for(kDeadline)) << "extra threads did not retire";
  EXPECT_EQ(pool.thread_count(), 1u);

  // The core thread stays and still works.
  CountDownLatch after(1);
  ASSERT_TRUE(pool.submit([&] { after.count_down(); }));
  EXPECT_TRUE(after.wait_for(kDeadline));
  pool.shutdown();  // Before the latches go: the core thread's notice fires as it ends.
}

TEST(ThreadPoolTest, ThrowingTaskIsLoggedAsErrorAndItsThreadCarriesOn) {
  test::CapturedLog log("runtime.thread_pool");
  ThreadPool pool("throws", 1, 1, 1s);
  std::thread::id before;
  std::thread::id after;
  CountDownLatch done(1);
  // With a single worker the four tasks run in this order, so both ids are written before the
  // latch opens and the test thread may then read them.
  pool.submit([&] { before = std::this_thread::get_id(); });
  pool.submit([] { throw std::runtime_error("reading rejected"); });
  // An int is not a std::exception, so this task covers the case that a handler for std::exception
  // alone would miss.
  pool.submit([] { throw 42; });
  pool.submit([&] {
    after = std::this_thread::get_id();
    done.count_down();
  });
  ASSERT_TRUE(done.wait_for(kDeadline));
  EXPECT_EQ(before, after);
  EXPECT_EQ(pool.thread_count(), 1u);

  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& message : messages) {
    EXPECT_EQ(message.getPriority(), Poco::Message::PRIO_ERROR);
    EXPECT_NE(message.getText().find("throws"), std::string::npos) << message.getText();
  }
  EXPECT_NE(messages[0].getText().find("reading rejected"), std::string::npos);
}

TEST(ThreadPoolTest, ShutdownRunsWhatIsQueuedThenRejectsTasksAndIsIdempotent) {
  CountDownLatch release(1);
  std::atomic<int> ran{0};
  std::atomic<bool> blocker_finished{false};
  ThreadPool pool("drain", 1, 1, 1s);
  const auto count = [&] { ++ran; };
  // Occupies the only worker, so the tasks submitted next stay queued until the release.
  ASSERT_TRUE(pool.submit([&] {
    release.wait_for(kDeadline);
    blocker_finished = true;
  }));
  int queued = 0;
  for (; queued < 100; ++queued) ASSERT_TRUE(pool.submit(count));

  // Two concurrent callers: neither may return before the pool has drained and joined.
  struct Seen {
    // Starts at -1 so that a caller that never stored its result cannot be mistaken for one that
    // saw zero runs.
    int ran = -1;
    bool blocker_finished = false;
  };
  Seen seen[2];
  // Takes its snapshot as soon as shutdown() returns, which shows whether that caller came back
  // before the queue was drained.
  const auto close = [&](Seen& at_return) {
    pool.shutdown();
    at_return = {ran.load(), blocker_finished.load()};
  };
  std::jthread first(close, std::ref(seen[0]));
  std::jthread second(close, std::ref(seen[1]));

  // Intake stops while the blocker still holds the only thread.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Tasks accepted before intake closes are still owed a run, so they are added to the total: if 7
  // more get in, queued becomes 107 and both callers must see 107 runs.
  while (pool.submit(count)) {
    ++queued;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "shutdown never stopped intake";
  }
  // Comes after the first refused submit, so intake is shown to close before the queue starts to
  // drain.
  release.count_down();
  first.join();
  second.join();

  EXPECT_EQ(ran, queued);
  for (const Seen& at_return : seen) {
    EXPECT_TRUE(at_return.blocker_finished);
    EXPECT_EQ(at_return.ran, queued);
  }
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(pool.submit(count));
  pool.shutdown();
  EXPECT_EQ(ran, queued);
}

TEST(ThreadPoolTest, ShutdownFromItsOwnThreadIsRejectedAndThePoolKeepsWorking) {
  ThreadPool pool("self", 1, 1, 1s);
  std::string error;
  CountDownLatch tried(1);
  pool.submit([&] {
    EXPECT_TRUE(pool.runs_on_current_thread());
    try {
      // Shutdown joins the workers, and a worker cannot join itself, so the pool throws
      // std::logic_error.
      pool.shutdown();
    } catch (const std::logic_error& e) {
      error = e.what();
    }
    tried.count_down();
  });
  ASSERT_TRUE(tried.wait_for(kDeadline));
  EXPECT_NE(error.find("own"), std::string::npos) << error;
  EXPECT_FALSE(pool.runs_on_current_thread());

  CountDownLatch still_works(1);
  // The refused shutdown must leave intake open and the worker running, so a later task is
  // accepted and run.
  ASSERT_TRUE(pool.submit([&] { still_works.count_down(); }));
  EXPECT_TRUE(still_works.wait_for(kDeadline));
}

TEST(ThreadPoolTest, NamesThreadsAfterThePoolKeepingTheNumberWithinFifteenCharacters) {
  struct Case {
    std::string pool;
    std::string thread;
  };
  // The long name is cut to 13 characters, "a-very-long-p", which leaves room for "-1" within 15.
  // Cutting the finished name instead would lose the number.
  for (const Case& c : {Case{"io", "io-1"}, Case{"a-very-long-pool-name", "a-very-long-p-1"}}) {
    std::string seen;
    CountDownLatch named(1);
    ThreadPool pool(c.pool, 1, 1, 1s);
    pool.submit([&] {
      // Read inside the task because the helper asks for the name of the calling thread, here the
      // worker.
      seen = current_thread_name();
      named.count_down();
    });
    ASSERT_TRUE(named.wait_for(kDeadline));
    EXPECT_EQ(seen, c.thread);
  }
}

}  // namespace
}  // namespace pacenet::runtime
