/*
 * Implements waiting with a deadline and a stop request, on real time or on time that moves by
 * hand. wait_for() and sleep_for() reduce to the virtual wait_until(), so each clock supplies just
 * that and its two readings. In ManualClock, waiting threads register themselves in a list, and
 * advance() moves the time, raises a generation number and wakes them. That number tells a waiter
 * that time moved, and tells await_waiters() who has already seen it.
 */
#include "runtime/clock.h"

#include <algorithm>

namespace pacenet::runtime {

bool Clock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                     std::stop_token stop, Millis timeout, const std::function<bool()>& pred) {
  // The timeout becomes a fixed deadline once, so early wake-ups do not lengthen the wait.
  return wait_until(lock, cv, std::move(stop), deadline_after(timeout), pred);
}

bool Clock::sleep_for(Millis duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate never holds, so just the deadline or a stop ends the pause. The mutex and cv are
  // local because no other thread has state to share here.
  wait_until(lock, cv, stop, deadline_after(duration), [] { return false; });
  return !stop.stop_requested();
}

SteadyTime Clock::deadline_after(Millis duration) const {
  const SteadyTime now = steady_now();
  // Compares before adding, in milliseconds, because now + duration would overflow for a value
  // such as Millis::max(); such a duration becomes the deadline that means no limit.
  if (duration >= std::chrono::duration_cast<Millis>(SteadyTime::max() - now)) {
    return SteadyTime::max();
  }
  return now + duration;
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

std::int64_t SystemClock::now_utc_ms() const {
  return std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             std::stop_token stop, SteadyTime deadline,
                             const std::function<bool()>& pred) {
  if (deadline == SteadyTime::max()) {
    // The overloads that take a stop token wake on a stop request by themselves, without a notify
    // from the caller.
    return cv.wait(lock, stop, pred);
  }
  return cv.wait_until(lock, stop, deadline, pred);
}

ManualClock::ManualClock(std::int64_t start_utc_ms)
    // Far from the epoch so that "now minus an age" never underflows in the code under test.
    : utc_ms_(start_utc_ms), steady_(SteadyTime{} + std::chrono::hours(24 * 365)) {}

std::int64_t ManualClock::now_utc_ms() const {
  std::lock_guard guard(mutex_);
  return utc_ms_;
}

SteadyTime ManualClock::steady_now() const {
  std::lock_guard guard(mutex_);
  return steady_;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             std::stop_token stop, SteadyTime deadline,
                             const std::function<bool()>& pred) {
  std::list<Waiter>::iterator self;
  {
    std::lock_guard guard(mutex_);
    // Registered one generation behind, so that await_waiters() does not count this thread before
    // it has checked its deadline. At generation 0 the unsigned value wraps to the maximum, which
    // still differs from 0.
    self = waiters_.insert(waiters_.end(), Waiter{&cv, generation_ - 1});
  }
  struct Leave {
    ManualClock* clock;
    std::list<Waiter>::iterator self;
    // Runs on each return and also when pred throws, so the list never keeps a pointer to a cv
    // whose wait has ended.
    ~Leave() {
      std::lock_guard guard(clock->mutex_);
      clock->waiters_.erase(self);
      clock->waiters_changed_.notify_all();
    }
  } leave{this, self};

  for (;;) {
    // Checked before stop and deadline, so a condition that holds wins even if the time is up as
    // well.
    if (pred()) return true;
    if (stop.stop_requested()) return false;
    std::uint64_t seen;
    {
      std::lock_guard guard(mutex_);
      // A deadline that is exactly reached has passed: with 5000 ms to go, advance(5000) ends the
      // wait.
      if (steady_ >= deadline) return false;
      // Read under the same lock as the deadline check, so any later advance() gives a different
      // number and time_moved() notices it.
      seen = generation_;
      self->seen_generation = seen;
      waiters_changed_.notify_all();
    }
    const auto time_moved = [&] {
      std::lock_guard guard(mutex_);
      return generation_ != seen;
    };
    // advance() notifies every registered cv, but a notification can fall between the check
    // above and the start of the wait; the short real-time bound makes such a miss cost only that.
    cv.wait_for(lock, stop, std::chrono::milliseconds(2), [&] { return pred() || time_moved(); });
  }
}

void ManualClock::advance(Millis duration) {
  std::lock_guard guard(mutex_);
  utc_ms_ += duration.count();
  steady_ += duration;
  // Raised even for a duration of 0, so waiters re-check then too.
  ++generation_;
  // Notifying under mutex_ keeps each cv alive: its waiter cannot leave wait_until meanwhile.
  for (auto& waiter : waiters_) waiter.cv->notify_all();
}

std::size_t ManualClock::waiting_count() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

bool ManualClock::await_waiters(std::size_t count, std::chrono::milliseconds real_timeout) {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, real_timeout, [&] {
    // Entries from before the last advance() do not count. If the generation goes from 4 to 5, a
    // waiter marked 4 counts again once its loop has written 5 and notified.
    return static_cast<std::size_t>(std::count_if(
               waiters_.begin(), waiters_.end(),
               [&](const Waiter& w) { return w.seen_generation == generation_; })) >= count;
  });
}

}  // namespace pacenet::runtime
