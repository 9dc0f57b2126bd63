#pragma once
// A small pool of threads that runs tasks after a delay, once or periodically, with time read
// from a Clock so that a ManualClock drives it in tests.
//
// Thread-safety: every method is safe to call from any thread, including from a task.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/clock.h"

namespace pacenet::runtime {

// Handle of one scheduled task; copies share the task.
class ScheduledTask {
 public:
  ScheduledTask() = default;

  // Prevents every later run. A run already under way finishes. Safe to call more than once.
  void cancel();
  bool is_cancelled() const;
  // True once a one-shot task has run, or once any task is cancelled or its executor shut down.
  bool is_done() const;
  // Number of completed runs (including runs that threw).
  std::uint64_t run_count() const;

 private:
  friend class ScheduledExecutor;
  struct State;
  explicit ScheduledTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class ScheduledExecutor {
 public:
  using Task = std::function<void()>;

  // Starts `threads` threads named "<name>-<n>". REQUIRES: threads >= 1.
  ScheduledExecutor(std::string name, std::size_t threads, Clock& clock = SystemClock::instance());
  // Shuts down (see shutdown()).
  ~ScheduledExecutor();
  ScheduledExecutor(const ScheduledExecutor&) = delete;
  ScheduledExecutor& operator=(const ScheduledExecutor&) = delete;

  // Runs `task` once after `delay`.
  ScheduledTask schedule(Task task, Millis delay);
  // Runs `task` after `initial_delay`, then again `delay` after the end of each run.
  ScheduledTask schedule_with_fixed_delay(Task task, Millis initial_delay, Millis delay);
  // Runs `task` after `initial_delay`, then every `period` counted from the first due time; a run
  // that overruns its period is followed at once by the next, never by two at a time.
  ScheduledTask schedule_at_fixed_rate(Task task, Millis initial_delay, Millis period);
  // A task that throws is logged and keeps its schedule: one bad run must not silence a periodic
  // status task for the rest of the program's life.
  //
  // After shutdown() every schedule call returns a task that is already cancelled.

  // Discards every pending run, waits for the runs under way and joins the threads. Idempotent.
  // REQUIRES: not called from a task of this executor (throws std::logic_error).
  void shutdown();
  bool is_shutdown() const;

  std::size_t thread_count() const { return threads_.size(); }
  // Number of runs waiting for their due time.
  std::size_t pending_count() const;

 private:
  using Key = std::pair<SteadyTime, std::uint64_t>;  // due time, then submission order

  ScheduledTask add(Task task, Millis initial_delay, Millis period, bool fixed_rate);
  void run_loop(std::stop_token stop);

  const std::string name_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<Key, std::shared_ptr<ScheduledTask::State>> queue_;  // guarded by mutex_
  std::uint64_t sequence_ = 0;                                  // guarded by mutex_
  bool shut_down_ = false;                                      // guarded by mutex_
  std::vector<std::jthread> threads_;
};

}  // namespace pacenet::runtime
