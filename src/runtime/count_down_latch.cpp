#include "runtime/count_down_latch.h"

namespace pacenet::runtime {

CountDownLatch::CountDownLatch(std::size_t count, Clock& clock) : clock_(clock), count_(count) {}

void CountDownLatch::count_down() {
  std::lock_guard guard(mutex_);
  if (count_ == 0) return;
  if (--count_ == 0) released_.notify_all();
}

std::size_t CountDownLatch::count() const {
  std::lock_guard guard(mutex_);
  return count_;
}

bool CountDownLatch::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return clock_.wait_until(lock, released_, stop, SteadyTime::max(), [&] { return count_ == 0; });
}

bool CountDownLatch::wait_for(Millis timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return clock_.wait_for(lock, released_, stop, timeout, [&] { return count_ == 0; });
}

}  // namespace pacenet::runtime
