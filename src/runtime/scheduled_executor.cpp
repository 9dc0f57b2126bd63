#include "runtime/scheduled_executor.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "runtime/thread_name.h"

namespace pacenet::runtime {

struct ScheduledTask::State {
  ScheduledExecutor::Task task;
  Millis period{0};  // 0 for a one-shot task
  bool fixed_rate = false;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> runs{0};
};

void ScheduledTask::cancel() {
  if (state_) state_->cancelled = true;
}

bool ScheduledTask::is_cancelled() const { return state_ && state_->cancelled; }

bool ScheduledTask::is_done() const { return !state_ || state_->done || state_->cancelled; }

std::uint64_t ScheduledTask::run_count() const { return state_ ? state_->runs.load() : 0; }

namespace {
thread_local const ScheduledExecutor* current_executor = nullptr;
}

ScheduledExecutor::ScheduledExecutor(std::string name, std::size_t threads, Clock& clock)
    : name_(std::move(name)), clock_(clock) {
  if (threads == 0) throw std::invalid_argument("a scheduled executor needs at least one thread");
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i](std::stop_token stop) {
      set_current_thread_name(name_ + "-" + std::to_string(i + 1));
      current_executor = this;
      run_loop(stop);
    });
  }
}

ScheduledExecutor::~ScheduledExecutor() { shutdown(); }

ScheduledTask ScheduledExecutor::schedule(Task task, Millis delay) {
  return add(std::move(task), delay, Millis{0}, false);
}

ScheduledTask ScheduledExecutor::schedule_with_fixed_delay(Task task, Millis initial_delay,
                                                           Millis delay) {
  if (delay <= Millis{0}) throw std::invalid_argument("a fixed delay must be positive");
  return add(std::move(task), initial_delay, delay, false);
}

ScheduledTask ScheduledExecutor::schedule_at_fixed_rate(Task task, Millis initial_delay,
                                                        Millis period) {
  if (period <= Millis{0}) throw std::invalid_argument("a period must be positive");
  return add(std::move(task), initial_delay, period, true);
}

ScheduledTask ScheduledExecutor::add(Task task, Millis initial_delay, Millis period,
                                     bool fixed_rate) {
  auto state = std::make_shared<ScheduledTask::State>();
  state->task = std::move(task);
  state->period = period;
  state->fixed_rate = fixed_rate;
  {
    std::lock_guard guard(mutex_);
    if (shut_down_) {
      state->cancelled = true;
      return ScheduledTask(state);
    }
    queue_.emplace(Key{clock_.deadline_after(std::max(initial_delay, Millis{0})), sequence_++},
                   state);
  }
  wake_.notify_all();
  return ScheduledTask(state);
}

void ScheduledExecutor::run_loop(std::stop_token stop) {
  auto& log = Poco::Logger::get("runtime.scheduler");
  std::unique_lock lock(mutex_);
  while (!shut_down_ && !stop.stop_requested()) {
    if (queue_.empty()) {
      clock_.wait_until(lock, wake_, stop, SteadyTime::max(),
                        [&] { return shut_down_ || !queue_.empty(); });
      continue;
    }
    auto head = queue_.begin();
    if (head->second->cancelled) {
      queue_.erase(head);
      continue;
    }
    const Key due = head->first;
    if (clock_.steady_now() < due.first) {
      // Wake early when an earlier task arrives or the head is replaced.
      clock_.wait_until(lock, wake_, stop, due.first, [&] {
        return shut_down_ || queue_.empty() || queue_.begin()->first != due;
      });
      continue;
    }
    auto state = head->second;
    queue_.erase(head);
    lock.unlock();
    try {
      state->task();
    } catch (const std::exception& e) {
      log.error("Scheduled task of %s failed: %s", name_, std::string(e.what()));
    } catch (...) {
      log.error("Scheduled task of %s failed with an unknown exception", name_);
    }
    ++state->runs;
    lock.lock();
    if (state->period == Millis{0}) {
      state->done = true;
    } else if (!state->cancelled && !shut_down_) {
      const SteadyTime next =
          state->fixed_rate ? due.first + state->period : clock_.deadline_after(state->period);
      queue_.emplace(Key{next, sequence_++}, state);
      wake_.notify_all();
    }
  }
}

void ScheduledExecutor::shutdown() {
  if (current_executor == this) {
    throw std::logic_error("scheduled executor " + name_ +
                           " must not be shut down from one of its own tasks");
  }
  {
    std::lock_guard guard(mutex_);
    if (!shut_down_) {
      shut_down_ = true;
      for (auto& [key, state] : queue_) state->cancelled = true;
      queue_.clear();
    }
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    thread.request_stop();
    if (thread.joinable()) thread.join();
  }
}

bool ScheduledExecutor::is_shutdown() const {
  std::lock_guard guard(mutex_);
  return shut_down_;
}

std::size_t ScheduledExecutor::pending_count() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

}  // namespace pacenet::runtime
