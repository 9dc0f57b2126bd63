#pragma once
// A one-shot latch: waiters block until the count reaches zero, after which every wait returns at
// once. Safe for concurrent use.

#include <cstddef>
#include <mutex>

#include "runtime/clock.h"

namespace pacenet::runtime {

class CountDownLatch {
 public:
  explicit CountDownLatch(std::size_t count, Clock& clock = SystemClock::instance());
  CountDownLatch(const CountDownLatch&) = delete;
  CountDownLatch& operator=(const CountDownLatch&) = delete;

  // Lowers the count by one; at zero it releases every waiter. Below zero nothing changes.
  void count_down();
  std::size_t count() const;

  // Blocks until the count is zero or a stop is requested; returns whether the count is zero.
  bool wait(std::stop_token stop = {});
  // As wait(), for at most `timeout` on the latch's clock.
  bool wait_for(Millis timeout, std::stop_token stop = {});

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  std::size_t count_;  // guarded by mutex_
};

}  // namespace pacenet::runtime
