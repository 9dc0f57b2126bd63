#pragma once
// WebPushService: the browser push of the web interface. Each push connection is a WebSocket on
// /push that speaks a STOMP 1.2 subset (StompSession); the publisher loop sends the relay status
// to the subscribers of /topic/status every `period` and the new log events to those of
// /topic/log, and sends the heart-beats each connection agreed on. A SEND to /app/status asks for
// the status at once.
//
// The security filter lets only logged-in sessions reach serve(); serve() also checks that the
// Origin is this server's own, so a page of another site cannot open a socket with the user's
// cookie. A connection ends on DISCONNECT, on an ERROR (malformed or refused frame), when the
// client sends nothing for twice its agreed heart-beat interval, when its session logs out, on a
// failed or timed-out send, and at stop(). Pings are answered with pongs here: the WebSocket
// library does not.
//
// Thread-safety: every method is safe from any thread. serve() runs one connection on the calling
// request thread until it ends; the publisher has its own thread, owned and joined by stop().

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log_buffer.h"
#include "operator/stomp_session.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::ops {

struct WebPushSettings {
  runtime::Millis period{1'000};
  std::size_t max_connections = 4;
  StompSessionSettings stomp;
  // Longest wait for one WebSocket send or for the rest of a frame that has begun to arrive.
  runtime::Millis socket_timeout{10'000};
  // How often an idle connection looks at its heart-beat deadline and at stop (real time).
  runtime::Millis poll_interval{200};
  // Log events pushed per pass at most.
  std::size_t max_log_events = 200;
};

class WebPushService {
 public:
  static constexpr const char* kStatusTopic = "/topic/status";
  static constexpr const char* kLogTopic = "/topic/log";
  static constexpr const char* kStatusRequest = "/app/status";

  // The relay status as JSON text; called on the publisher thread and on request threads.
  using StatusSource = std::function<std::string()>;

  // `log_buffer` may be null (no log topic). `clock` must outlive the service.
  WebPushService(WebPushSettings settings, StatusSource status,
                 Poco::AutoPtr<app::LogBuffer> log_buffer,
                 runtime::Clock& clock = runtime::SystemClock::instance());
  // Calls stop().
  ~WebPushService();
  WebPushService(const WebPushService&) = delete;
  WebPushService& operator=(const WebPushService&) = delete;

  // Starts the publisher loop. Does nothing when it runs.
  void start();
  // Closes every connection (serve() calls return soon after) and joins the publisher. Safe to
  // call more than once; serve() refuses new connections afterwards.
  void stop();

  // Upgrades the request to a WebSocket and runs the connection until it ends. Answers 403 for a
  // missing or foreign Origin, 503 when max_connections are open or the service is stopped, 400
  // for a request that is no WebSocket upgrade. Never throws.
  void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
             const std::string& web_session_id);

  // Ends the connections opened by `web_session_id` (its user logged out).
  void end_session(const std::string& web_session_id);
  // Sends `body` to every subscriber of `destination`.
  void publish(const std::string& destination, const std::string& body);
  // One pass of the publisher: status, new log events, due heart-beats.
  void publish_pass();

  std::size_t connection_count() const;
  // Blocks until `count` connections are open, at most `timeout` of real time (for tests).
  bool await_connections(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;

  void run_publisher(std::stop_token stop);
  void send_to(Connection& connection, const std::vector<std::string>& frames);
  void run_connection(const std::shared_ptr<Connection>& connection);

  const WebPushSettings settings_;
  const StatusSource status_;
  const Poco::AutoPtr<app::LogBuffer> log_buffer_;
  runtime::Clock& clock_;
  Poco::Logger& log_;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // guarded by mutex_
  std::uint64_t next_connection_id_ = 1;                              // guarded by mutex_
  std::size_t pending_upgrades_ = 0;                                  // guarded by mutex_
  bool stopped_ = false;                                              // guarded by mutex_
  std::uint64_t last_log_sequence_ = 0;  // publisher thread only (and publish_pass callers)
  std::mutex pass_mutex_;                // one publish pass at a time
  std::jthread publisher_;               // last: its loop uses everything above
};

}  // namespace pacenet::ops
