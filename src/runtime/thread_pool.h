#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Poco {
class Logger;
}

namespace pacenet::runtime {

// A pool of named worker threads that runs submitted tasks in FIFO order.
//
// The pool keeps `core_threads` workers alive for its whole life. When a task arrives and no
// worker is idle, it starts an extra worker, up to `max_threads`; an extra worker that has been
// idle for `keep_alive` ends itself. The task queue has no bound, so submitting never blocks and
// never rejects while the pool is running.
//
// A task that throws is logged at error level (logger "runtime.thread_pool") and its worker
// carries on with the next task.
//
// Thread safety: every method is safe to call from any thread, including from the pool's own
// tasks, except shutdown() (and so the destructor), which REQUIRES a thread that is not one of the
// pool's workers.
class ThreadPool {
 public:
  using Task = std::function<void()>;

  // Starts `core_threads` workers named "<name>-<n>", n counting every worker ever started (the
  // name is cut so that this fits the 15 characters the kernel keeps). Throws std::invalid_argument
  // if max_threads is 0, core_threads exceeds max_threads or keep_alive is negative, and
  // std::system_error if a core worker cannot be started (the workers already started are joined
  // first).
  ThreadPool(std::string name, std::size_t core_threads, std::size_t max_threads,
             std::chrono::milliseconds keep_alive);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Calls shutdown(). REQUIRES: not run on one of this pool's workers.
  ~ThreadPool();

  // Queues `task` behind every task already queued. Returns true if it was queued; returns false
  // (and drops the task) once shutdown() has begun, also for tasks submitted by queued tasks
  // during the drain. If an extra worker is needed but the system refuses a new thread, that is
  // logged and the task waits for a running worker.
  bool submit(Task task);

  // Stops intake, lets the workers run every task already queued, and joins them. Returns once
  // every worker has ended. Calling it again, also concurrently, returns after the first call
  // has finished.
  // REQUIRES: not called from one of this pool's workers (a worker cannot join itself);
  // throws std::logic_error if it is.
  void shutdown();

  // True when the calling thread is one of this pool's workers.
  bool runs_on_current_thread() const;

  // Number of live workers: core_threads() after construction, up to max_threads() under load,
  // 0 once shutdown() has begun.
  std::size_t thread_count() const;
  std::size_t core_threads() const { return core_threads_; }
  std::size_t max_threads() const { return max_threads_; }
  std::chrono::milliseconds keep_alive() const { return keep_alive_; }
  const std::string& name() const { return name_; }

 private:
  using Workers = std::list<std::jthread>;

  void start_worker_locked();  // REQUIRES: mutex_ held and !stopping_.
  void worker_loop(Workers::iterator self, const std::string& thread_name);
  void run_task(const Task& task) noexcept;

  const std::string name_;
  const std::size_t core_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  Poco::Logger& logger_;

  // Serialises shutdown() so a second caller waits for the first to finish joining.
  std::mutex shutdown_mutex_;
  bool joined_ = false;  // Guarded by shutdown_mutex_.

  mutable std::mutex mutex_;
  // Signalled on the first task into an empty queue, by a worker that leaves tasks behind for
  // other waiting workers, and on stop.
  std::condition_variable work_available_;
  std::deque<Task> queue_;       // Guarded by mutex_.
  bool stopping_ = false;        // Guarded by mutex_.
  std::size_t waiting_ = 0;      // Workers blocked waiting for a task. Guarded by mutex_.
  std::size_t next_number_ = 1;  // Sequence number for the next worker's name. Guarded by mutex_.
  Workers workers_;              // Live workers. Guarded by mutex_.
  std::vector<std::jthread> retired_;  // Ended after keep-alive, not yet joined. Guarded by mutex_.
};

}  // namespace pacenet::runtime
