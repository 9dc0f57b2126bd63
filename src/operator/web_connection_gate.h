#pragma once
// WebConnectionGate: the web server's front door. It accepts every connection itself and hands
// one to the request threads only once its request head (request line and headers) has arrived
// whole, so a client that sends its head slowly, or not at all, holds no request thread: it
// waits here, among at most `max_waiting` such connections, until its head is whole or its
// deadline (`head_timeout` after the accept) has passed, when it is closed. When the waiting room
// is full the connection that has waited longest is closed for the newcomer.
//
// The head is only looked at (peeked), not read: the request thread reads it as usual. A request
// whose cookie names a logged-in session is handed on whenever the request threads have room;
// any other only while more than `reserved` places (threads and queue) are free, so a flood of
// anonymous requests cannot take the places that the operator's own requests need. A whole head
// that must wait for room waits under the same deadline.
//
// Thread-safety: start() and stop() from one thread; the gate runs on a thread of its own, which
// stop() ends and joins. The callbacks run on that thread.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::ops {

struct WebConnectionGateSettings {
  runtime::Millis head_timeout{10'000};
  std::size_t max_waiting = 512;
  std::size_t max_head_bytes = 16 * 1024;
  // Places (request threads and queue) that only requests of a logged-in session may take.
  int reserved = 2;
};

class WebConnectionGate {
 public:
  struct Callbacks {
    // Whether the request head (the text up to its blank line) carries a logged-in session.
    std::function<bool(std::string_view head)> logged_in;
    // Places taken now (requests running and queued) and places in all.
    std::function<int()> busy;
    int capacity = 0;
    // Hands a connection with a whole head to the request threads.
    std::function<void(const Poco::Net::StreamSocket&)> admit;
  };

  WebConnectionGate(Poco::Net::ServerSocket listening, WebConnectionGateSettings settings,
                    Callbacks callbacks, runtime::Clock& clock);
  ~WebConnectionGate();
  WebConnectionGate(const WebConnectionGate&) = delete;
  WebConnectionGate& operator=(const WebConnectionGate&) = delete;

  void start();
  // Stops accepting and closes every waiting connection; returns when the gate's thread has ended.
  void stop();

  // Connections closed because their head did not come whole in time, or to make room.
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  struct Waiting {
    Poco::Net::StreamSocket socket;
    runtime::SteadyTime deadline;
    bool whole = false;  // its head has come; it waits for room
    bool logged_in = false;
  };

  void run(std::stop_token stop) noexcept;
  void accept_all();
  // Looks at what has come of `waiting`'s head; false when it is to be closed.
  bool look(Waiting& waiting);
  bool try_admit(Waiting& waiting);
  void drop(Waiting& waiting, const char* why);

  Poco::Net::ServerSocket listening_;
  const WebConnectionGateSettings settings_;
  const Callbacks callbacks_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  int wake_fd_ = -1;
  std::vector<Waiting> waiting_;  // the gate's thread only
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t dropped_logged_ = 0;  // the gate's thread only
  std::jthread thread_;
};

}  // namespace pacenet::ops
