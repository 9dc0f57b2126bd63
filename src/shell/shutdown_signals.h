#pragma once
// ShutdownSignals: the relay's shutdown hook on Linux. SIGTERM and SIGINT are blocked in every
// thread (block() runs in main() before any thread exists, and threads inherit the mask) and taken
// by one thread of this object from a signalfd, so no work ever runs in a signal handler. Each
// signal is handed to the callback on that thread; the callback only asks for the shutdown, which
// another thread performs (it joins this one).
//
// Thread-safety: stop() may be called from any thread but the signal thread (the callback).

#include <functional>
#include <thread>

namespace pacenet::app {

class ShutdownSignals {
 public:
  // Blocks SIGTERM and SIGINT for the calling thread and the threads it starts later.
  static void block();

  // Starts the signal thread. `on_signal` gets the signal number; it must not throw or block long
  // and must not call stop(). Throws std::system_error when the descriptors cannot be made.
  explicit ShutdownSignals(std::function<void(int)> on_signal);
  // stop().
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Ends and joins the signal thread. Signals that come later stay pending (blocked). Idempotent.
  void stop();

 private:
  void run(std::stop_token stop);

  const std::function<void(int)> on_signal_;
  int signal_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that stop() writes to end the wait
  std::jthread thread_;
};

}  // namespace pacenet::app
