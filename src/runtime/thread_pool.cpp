#include "runtime/thread_pool.h"

#include <Poco/Logger.h>
#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::runtime {

namespace {

// The pool whose worker is the current thread; lets shutdown() refuse to join itself.
thread_local const ThreadPool* current_pool = nullptr;

// "<name>-<n>"; the kernel keeps 15 characters, so the name is cut rather than the number.
std::string worker_name(const std::string& pool_name, std::size_t number) {
  constexpr std::size_t kMaxName = 15;
  const std::string suffix = "-" + std::to_string(number);
  const std::size_t room = suffix.size() < kMaxName ? kMaxName - suffix.size() : 0;
  return pool_name.substr(0, room) + suffix;
}

template <class... Args>
void log_error(Poco::Logger& logger, fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    logger.error(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // A failing log channel must not take a worker down with it.
  }
}

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t core_threads, std::size_t max_threads,
                       std::chrono::milliseconds keep_alive)
    : name_(std::move(name)),
      core_threads_(core_threads),
      max_threads_(max_threads),
      keep_alive_(keep_alive),
      logger_(get_logger("runtime.thread_pool")) {
  if (max_threads_ == 0) {
    throw std::invalid_argument(fmt::format("thread pool '{}': max_threads must be >= 1", name_));
  }
  if (core_threads_ > max_threads_) {
    throw std::invalid_argument(
        fmt::format("thread pool '{}': core_threads ({}) exceeds max_threads ({})", name_,
                    core_threads_, max_threads_));
  }
  if (keep_alive_.count() < 0) {
    throw std::invalid_argument(
        fmt::format("thread pool '{}': keep_alive must not be negative", name_));
  }
  try {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < core_threads_; ++i) start_worker_locked();
  } catch (...) {
    shutdown();
    throw;
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(Task task) {
  std::vector<std::jthread> ended;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // Wake a worker only when the queue was empty: a woken worker wakes the next while tasks
    // remain, so a burst costs the submitter one wake-up rather than one per task.
    wake = waiting_ > 0 && queue_.size() == 1;
    // Each waiting worker will take one queued task; grow only when the queue outnumbers them.
    if (waiting_ < queue_.size() && workers_.size() < max_threads_) {
      try {
        start_worker_locked();
      } catch (const std::system_error& e) {
        log_error(logger_, "thread pool '{}': could not start a worker: {}", name_, e.what());
      }
    }
    ended.swap(retired_);
  }
  if (wake) work_available_.notify_one();
  return true;  // `ended` joins here: those threads have left their loop and only unwind.
}

void ThreadPool::shutdown() {
  if (runs_on_current_thread()) {
    throw std::logic_error(fmt::format(
        "thread pool '{}': shutdown() called from one of its own workers, which cannot join "
        "itself; shut the pool down from another thread",
        name_));
  }
  std::lock_guard guard(shutdown_mutex_);
  if (joined_) return;
  Workers workers;
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
    ended.swap(retired_);
  }
  work_available_.notify_all();
  for (auto& worker : workers) worker.join();
  for (auto& worker : ended) worker.join();
  joined_ = true;
}

bool ThreadPool::runs_on_current_thread() const { return current_pool == this; }

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void ThreadPool::start_worker_locked() {
  const auto self = workers_.emplace(workers_.end());
  try {
    // The worker reads `self` only under mutex_, which the caller holds until the handle is set.
    *self = std::jthread(&ThreadPool::worker_loop, this, self, worker_name(name_, next_number_));
  } catch (...) {
    workers_.erase(self);
    throw;
  }
  ++next_number_;
}

void ThreadPool::worker_loop(Workers::iterator self, const std::string& thread_name) {
  current_pool = this;
  set_current_thread_name(thread_name);
  const auto ready = [this] { return stopping_ || !queue_.empty(); };

  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      const bool pass_on = !queue_.empty() && waiting_ > 0;  // See submit().
      lock.unlock();
      if (pass_on) work_available_.notify_one();
      run_task(task);
      task = nullptr;  // Release what the task captured before taking the lock again.
      lock.lock();
      continue;
    }
    if (stopping_) return;

    ++waiting_;
    bool woken = true;
    if (workers_.size() > core_threads_) {
      woken = work_available_.wait_for(lock, keep_alive_, ready);
    } else {
      work_available_.wait(lock, ready);
    }
    --waiting_;

    if (!woken && workers_.size() > core_threads_) {
      // Idle past keep-alive while the pool is above its core size: hand our handle to the
      // next submit() or shutdown() to join, and end.
      retired_.push_back(std::move(*self));
      workers_.erase(self);
      return;
    }
  }
}

void ThreadPool::run_task(const Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log_error(logger_, "thread pool '{}': task threw: {}", name_, e.what());
  } catch (...) {
    log_error(logger_, "thread pool '{}': task threw a non-standard exception", name_);
  }
}

}  // namespace pacenet::runtime
