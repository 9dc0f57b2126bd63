#include "shell/shutdown_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;

class ShutdownSignalsTest : public ::testing::Test {
 protected:
  // Every thread of this test program must have the signals blocked, or one of them would get
  // the default action (the end of the program) instead of the signal thread.
  static void SetUpTestSuite() { ShutdownSignals::block(); }

  void on_signal(int number) {
    std::lock_guard lock(mutex_);
    seen_.push_back(number);
    changed_.notify_all();
  }
  bool await_seen(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> seen_;  // guarded by mutex_
};

TEST_F(ShutdownSignalsTest, SigtermAndSigintReachTheCallbackOnItsThread) {
  ShutdownSignals signals([this](int number) { on_signal(number); });
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(await_seen(1));
  ::kill(::getpid(), SIGINT);
  ASSERT_TRUE(await_seen(2));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(seen_, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST_F(ShutdownSignalsTest, StopEndsTheThreadWithoutASignalAndIsIdempotent) {
  ShutdownSignals signals([this](int number) { on_signal(number); });
  signals.stop();
  signals.stop();
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(ShutdownSignalsTest, ACallbackThatThrowsDoesNotEndTheThread) {
  int calls = 0;
  ShutdownSignals signals([&](int number) {
    if (++calls == 1) throw std::runtime_error("first one fails");
    on_signal(number);
  });
  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  EXPECT_TRUE(await_seen(1));
}

}  // namespace
}  // namespace pacenet::app
