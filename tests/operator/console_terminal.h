#pragma once
// A pseudo-terminal for console tests: the console runs on the slave side, the test types into
// the master and reads what the console shows. A reader thread collects the output; waits are
// bounded by a deadline.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace pacenet::ops::test {

class ConsoleTerminal {
 public:
  ConsoleTerminal() {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }
  ~ConsoleTerminal() {
    reader_.request_stop();
    reader_.join();
    close_slave();
    ::close(master_);
  }
  ConsoleTerminal(const ConsoleTerminal&) = delete;
  ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

  int slave() const { return slave_; }
  void resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  void close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  void type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to the terminal failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // Waits until the output after `from` holds `text`; returns the position just past it, or
  // npos when `timeout` passed first.
  std::size_t wait_for(const std::string& text, std::size_t from = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::size_t found = std::string::npos;
    changed_.wait_for(lock, timeout, [&] {
      found = output_.find(text, std::min(from, output_.size()));
      return found != std::string::npos;
    });
    return found == std::string::npos ? found : found + text.size();
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return output_.size();
  }

 private:
  void read(std::stop_token stop) {
    char buffer[4096];
    while (!stop.stop_requested()) {
      pollfd readable{master_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // every slave descriptor is closed (EIO)
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }

  int master_ = -1;
  int slave_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;  // guarded by mutex_
  std::jthread reader_;
};

}  // namespace pacenet::ops::test
