#include "shell/shutdown_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::app {

namespace {

sigset_t shutdown_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void ShutdownSignals::block() {
  const sigset_t set = shutdown_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSignals::ShutdownSignals(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  block();
  const sigset_t set = shutdown_set();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    const int cause = errno;
    ::close(signal_fd_);
    throw std::system_error(cause, std::generic_category(), "eventfd");
  }
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ShutdownSignals::~ShutdownSignals() {
  stop();
  ::close(signal_fd_);
  ::close(wake_fd_);
}

void ShutdownSignals::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
}

void ShutdownSignals::run(std::stop_token stop) {
  runtime::set_current_thread_name("shutdown-hook");
  auto& log = runtime::get_logger("app.signals");
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log.error("Waiting for shutdown signals failed (errno %d); SIGTERM will not be seen", errno);
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    try {
      on_signal_(static_cast<int>(info.ssi_signo));
    } catch (const std::exception& e) {
      log.error("Handling signal %d failed: %s", static_cast<int>(info.ssi_signo),
                std::string(e.what()));
    }
  }
}

}  // namespace pacenet::app
