#include "operator/web_connection_gate.h"

#include <Poco/Logger.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::ops {
namespace {

// A look around this often even when nothing happens (deadlines, room for a whole head).
constexpr int kPollMs = 50;
// Connections taken from the listening socket in one round at most.
constexpr int kAcceptsPerRound = 64;

}  // namespace

WebConnectionGate::WebConnectionGate(Poco::Net::ServerSocket listening,
                                     WebConnectionGateSettings settings, Callbacks callbacks,
                                     runtime::Clock& clock)
    : listening_(std::move(listening)),
      settings_(settings),
      callbacks_(std::move(callbacks)),
      clock_(clock),
      log_(runtime::get_logger("ops.web")) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("the web server cannot make its wake-up event");
  listening_.setBlocking(false);
}

WebConnectionGate::~WebConnectionGate() {
  stop();
  ::close(wake_fd_);
}

void WebConnectionGate::start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void WebConnectionGate::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
}

void WebConnectionGate::run(std::stop_token stop) noexcept {
  runtime::set_current_thread_name("web-gate");
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    try {
      fds.clear();
      fds.push_back({listening_.impl()->sockfd(), POLLIN, 0});
      fds.push_back({wake_fd_, POLLIN, 0});
      for (const Waiting& w : waiting_) {
        // A whole head is not looked at again: its socket stays readable.
        fds.push_back({w.whole ? -1 : w.socket.impl()->sockfd(), POLLIN, 0});
      }
      const int ready = ::poll(fds.data(), fds.size(), kPollMs);
      if (ready < 0 && errno != EINTR) {
        log_.error(
            fmt::format("web server: waiting for connections failed: {}", std::strerror(errno)));
        break;
      }
      if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read(wake_fd_, &count, sizeof count);
      }
      const runtime::SteadyTime now = clock_.steady_now();
      // What was waiting is looked at before newcomers push anything out.
      std::vector<Waiting> kept;
      kept.reserve(waiting_.size());
      for (std::size_t i = 0; i < waiting_.size(); ++i) {
        Waiting& w = waiting_[i];
        const short events = fds[i + 2].revents;
        bool keep = true;
        if (!w.whole && events != 0) keep = look(w);
        if (keep && w.whole) keep = !try_admit(w);
        if (keep && now >= w.deadline) {
          drop(w, w.whole ? "no room in time" : "request head not whole in time");
          keep = false;
        }
        if (keep) kept.push_back(std::move(w));
      }
      waiting_ = std::move(kept);
      if ((fds[0].revents & POLLIN) != 0) accept_all();
      if (dropped_.load() != dropped_logged_ && waiting_.empty()) {
        // One line per burst of slow clients, once it is over.
        log_.warning(fmt::format("web server: {} slow or waiting connections closed so far",
                                 dropped_.load()));
        dropped_logged_ = dropped_.load();
      }
    } catch (const std::exception& e) {
      log_.error(fmt::format("web server: {}", e.what()));
    }
  }
  for (Waiting& w : waiting_) {
    try {
      w.socket.close();
    } catch (...) {
    }
  }
  waiting_.clear();
}

void WebConnectionGate::accept_all() {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    const int fd = ::accept4(listening_.impl()->sockfd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        log_.debug(fmt::format("web server: accept failed: {}", std::strerror(errno)));
      }
      return;
    }
    // The deadline counts from the accept itself: the time read before the round above can be
    // older than a connection that came in while the waiting ones were looked at.
    Waiting w{Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fd)),
              clock_.steady_now() + settings_.head_timeout};
    try {
      w.socket.setNoDelay(true);
    } catch (...) {
    }
    if (waiting_.size() >= settings_.max_waiting) {
      // The one that has waited longest has had the most time to send its head.
      auto oldest = std::min_element(
          waiting_.begin(), waiting_.end(),
          [](const Waiting& a, const Waiting& b) { return a.deadline < b.deadline; });
      drop(*oldest, "room for a newer connection");
      waiting_.erase(oldest);
    }
    // A client that sent its head at once is handed on at once.
    if (look(w) && !(w.whole && try_admit(w))) waiting_.push_back(std::move(w));
  }
}

bool WebConnectionGate::look(Waiting& waiting) {
  std::string head(settings_.max_head_bytes, '\0');
  const ssize_t n =
      ::recv(waiting.socket.impl()->sockfd(), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) {
    waiting.socket.close();  // gone before it asked anything
    return false;
  }
  head.resize(static_cast<std::size_t>(n));
  std::size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) end = head.find("\n\n");
  if (end == std::string::npos) {
    if (head.size() < settings_.max_head_bytes) return true;
    static constexpr std::string_view kTooLarge =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n";
    try {
      waiting.socket.sendBytes(kTooLarge.data(), static_cast<int>(kTooLarge.size()));
    } catch (...) {
    }
    drop(waiting, "request head too large");
    return false;
  }
  waiting.whole = true;
  waiting.logged_in =
      callbacks_.logged_in && callbacks_.logged_in(std::string_view(head).substr(0, end));
  return true;
}

bool WebConnectionGate::try_admit(Waiting& waiting) {
  const int busy = callbacks_.busy ? callbacks_.busy() : 0;
  const int limit =
      waiting.logged_in ? callbacks_.capacity : callbacks_.capacity - settings_.reserved;
  if (busy >= limit) return false;
  callbacks_.admit(waiting.socket);
  // The request thread owns it now: it, not this thread, closes it when it is done.
  waiting.socket = Poco::Net::StreamSocket();
  return true;
}

void WebConnectionGate::drop(Waiting& waiting, const char* why) {
  ++dropped_;
  try {
    log_.debug(fmt::format("web server: connection of {} closed: {}",
                           waiting.socket.peerAddress().toString(), why));
  } catch (...) {
  }
  try {
    waiting.socket.close();
  } catch (...) {
  }
}

}  // namespace pacenet::ops
