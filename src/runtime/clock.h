#pragma once
// The one source of time for the relay. Every time-out, pause, age and period reads a Clock, and
// every wait that has a deadline goes through Clock::wait_until, so that tests can run a
// ManualClock: advance() moves time forward and wakes the waits and scheduled tasks that fall due,
// which lets a 5 s reconnect or a 40 s reply time-out be tested in milliseconds, deterministically.
//
// Thread-safety: all methods of both clocks are safe to call from any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>

namespace pacenet::runtime {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// What is left, in real monotonic time, of `deadline`: never negative. For a wait in steps that
// shares one real time budget among them.
inline Millis real_time_left(SteadyTime deadline) {
  return std::max(Millis::zero(),
                  std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()));
}

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall time: milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t now_utc_ms() const = 0;
  // Monotonic time for deadlines and ages; only differences between two values mean anything.
  virtual SteadyTime steady_now() const = 0;

  // Waits on `cv` until `pred()` holds, `deadline` (read on this clock) has passed, or a stop is
  // requested on `stop`. Returns the last value of `pred()`.
  // REQUIRES: `lock` is held and is the mutex that guards the state `pred` reads; whoever changes
  // that state notifies `cv`. A deadline of SteadyTime::max() waits without limit.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          std::stop_token stop, SteadyTime deadline,
                          const std::function<bool()>& pred) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                std::stop_token stop, Millis timeout, const std::function<bool()>& pred);

  // Pauses the calling thread for `duration` on this clock. Returns false when the pause was cut
  // short by a stop request.
  bool sleep_for(Millis duration, std::stop_token stop = {});

  // steady_now() + duration without overflowing past SteadyTime::max().
  SteadyTime deadline_after(Millis duration) const;
};

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  // The process-wide instance; the default clock of every component.
  static SystemClock& instance();

  std::int64_t now_utc_ms() const override;
  SteadyTime steady_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  std::stop_token stop, SteadyTime deadline,
                  const std::function<bool()>& pred) override;
};

// A clock that stands still until advance() is called; for tests.
class ManualClock final : public Clock {
 public:
  // Starts at `start_utc_ms` of wall time (2023-11-14T22:13:20Z by default).
  explicit ManualClock(std::int64_t start_utc_ms = 1'700'000'000'000);
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  std::int64_t now_utc_ms() const override;
  SteadyTime steady_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  std::stop_token stop, SteadyTime deadline,
                  const std::function<bool()>& pred) override;

  // Moves wall and steady time forward and wakes every thread waiting on this clock so that it
  // re-checks its deadline. REQUIRES: duration >= 0.
  void advance(Millis duration);

  // How many threads are inside wait_until (or sleep_for) right now.
  std::size_t waiting_count() const;
  // Blocks (in real time, at most `real_timeout`) until at least `count` threads wait on this
  // clock having seen the time as it is now (so an earlier advance() has been taken into account
  // by each of them). Returns whether they did. A test calls it before advance() to know that the
  // threads it drives have reached their waits, so each advance is observed on its own.
  bool await_waiters(std::size_t count, std::chrono::milliseconds real_timeout);

 private:
  struct Waiter {
    std::condition_variable_any* cv;
    std::uint64_t seen_generation;
  };

  mutable std::mutex mutex_;
  std::condition_variable waiters_changed_;  // guarded by mutex_
  std::int64_t utc_ms_;                      // guarded by mutex_
  SteadyTime steady_;                        // guarded by mutex_
  std::uint64_t generation_ = 0;             // guarded by mutex_; bumped by advance()
  std::list<Waiter> waiters_;                // guarded by mutex_
};

}  // namespace pacenet::runtime
