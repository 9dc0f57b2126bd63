/*
 * Keeps the browser push connections and sends them status, log events and heart-beats. serve()
 * checks and upgrades a request, registers the Connection and reads its frames on the calling
 * thread, while the publisher thread sends to the same connections. mutex_ guards the map and the
 * counters; each Connection has its own mutex for sends and STOMP state, and the two are not held
 * together here. Code that sends or closes first copies the shared pointers under mutex_ and then
 * releases it, so a slow browser does not block registration and an entry erased meanwhile stays
 * alive.
 */
#include "operator/web_push_service.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "operator/web_log_controller.h"
#include "runtime/logging.h"

namespace pacenet::ops {

using Poco::Net::WebSocket;

// One open connection, shared by its serving thread, the publisher and the callers of stop() and
// end_session(). The id and the web session are const, so they are read without the mutex.
struct WebPushService::Connection {
  Connection(std::uint64_t id, std::string web_session, WebSocket socket, StompSession stomp,
             std::shared_ptr<bool> status_requested, runtime::SteadyTime now)
      : id(id),
        web_session(std::move(web_session)),
        status_requested(std::move(status_requested)),
        socket(std::move(socket)),
        stomp(std::move(stomp)),
        last_received(now),
        last_sent(now) {}

  const std::uint64_t id;
  const std::string web_session;
  // Set by a SEND to the status request destination; guarded by mutex.
  const std::shared_ptr<bool> status_requested;
  std::mutex mutex;  // guards everything below and every send on the socket
  WebSocket socket;
  StompSession stomp;
  runtime::SteadyTime last_received;
  runtime::SteadyTime last_sent;
  bool closed = false;  // a send failed or the connection was ended from outside

  // REQUIRES: mutex held. Shuts the socket so the reading thread sees the end at once.
  void close_locked(std::uint16_t status) {
    // The first status wins: a later call for another reason sends no second close frame.
    if (closed) return;
    // Set before the socket calls, so the connection counts as closed even when one of them
    // throws.
    closed = true;
    try {
      socket.shutdown(status);
    } catch (...) {
    }
    // A separate try block, so receiving is shut down even when the close frame could not be sent.
    try {
      socket.shutdownReceive();
    } catch (...) {
    }
  }
};

namespace {

std::string log_events_json(const std::vector<app::LogEvent>& events) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& event : events) {
    list.push_back(WebLogController::event_json(event));
  }
  // The replace handler substitutes invalid UTF-8 in a log text. The default handler would throw
  // on it and the pass would fail.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

WebPushService::WebPushService(WebPushSettings settings, StatusSource status,
                               Poco::AutoPtr<app::LogBuffer> log_buffer, runtime::Clock& clock)
    : settings_(settings),
      status_(std::move(status)),
      log_buffer_(std::move(log_buffer)),
      clock_(clock),
      log_(runtime::get_logger("ops.web.push")) {
  // Only events logged from now on are pushed; the log page shows the earlier ones.
  if (log_buffer_) {
    // The limit keeps the newest events, so 1 yields just the last one although the search starts
    // at 0. With events 5 to 9 in the buffer the position becomes 9 and pushing begins at 10.
    const auto newest = log_buffer_->events_after(0, 1);
    if (!newest.empty()) last_log_sequence_ = newest.back().sequence;
  }
}

WebPushService::~WebPushService() { stop(); }

void WebPushService::start() {
  std::lock_guard lock(mutex_);
  // stopped_ is never reset, so a stopped service cannot be started again.
  if (publisher_.joinable() || stopped_) return;
  publisher_ = std::jthread([this](std::stop_token stop) { run_publisher(stop); });
}

void WebPushService::stop() {
  std::map<std::uint64_t, std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the copy of the map. A connection is therefore either in the copy
    // and closed below, or registered later by serve(), which then sees stopped_ and closes it
    // itself.
    stopped_ = true;
    open = connections_;
  }
  for (auto& [id, connection] : open) {
    std::lock_guard lock(connection->mutex);
    connection->close_locked(WebSocket::WS_ENDPOINT_GOING_AWAY);
  }
  // Joined without holding mutex_: the publisher takes that mutex in its loop and in each pass, so
  // holding it here would deadlock.
  if (publisher_.joinable()) {
    publisher_.request_stop();
    changed_.notify_all();
    publisher_.join();
  }
}

void WebPushService::run_publisher(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // publish_pass() locks mutex_ itself, and a std::mutex must not be locked twice by one thread.
    lock.unlock();
    // An exception leaving the thread function would terminate the process. Caught here, a failing
    // status source costs one pass and the loop goes on.
    try {
      publish_pass();
    } catch (const std::exception& e) {
      log_.error("browser push pass failed: %s", std::string(e.what()));
    } catch (...) {
      log_.error("browser push pass failed");
    }
    lock.lock();
    // changed_ is also notified when connections open and close. The predicate is constantly
    // false, so such a notification gives no reason to start the next pass early.
    clock_.wait_for(lock, changed_, stop, settings_.period, [] { return false; });
  }
}

void WebPushService::send_to(Connection& connection, const std::vector<std::string>& frames) {
  // REQUIRES: connection.mutex held.
  for (const std::string& frame : frames) {
    // Checked before each frame, because a failed send closes the connection and the remaining
    // frames must then be dropped.
    if (connection.closed) return;
    try {
      connection.socket.sendFrame(frame.data(), static_cast<int>(frame.size()),
                                  WebSocket::FRAME_TEXT);
      // Every frame sent here puts off the next heart-beat, since publish_pass() measures from
      // this time.
      connection.last_sent = clock_.steady_now();
    } catch (const Poco::Exception& e) {
      log_.warning(fmt::format("browser push connection {}: send failed, closing: {}",
                               connection.id, e.displayText()));
      connection.close_locked(WebSocket::WS_UNEXPECTED_CONDITION);
    }
  }
}

void WebPushService::publish(const std::string& destination, const std::string& body) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) open.push_back(connection);
  }
  for (auto& connection : open) {
    std::lock_guard lock(connection->mutex);
    // The StompSession decides which frames this connection gets, and its state is guarded by the
    // same mutex as the send.
    send_to(*connection, connection->stomp.messages_for(destination, body));
  }
}

void WebPushService::publish_pass() {
  // Without this, a direct caller and the publisher thread could both read the same
  // last_log_sequence_ and push the same events twice.
  std::lock_guard pass(pass_mutex_);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) open.push_back(connection);
  }
  // Subscriptions are looked up first, so the status is not built and the events are not
  // serialized when nobody wants them.
  bool wants_status = false;
  bool wants_log = false;
  for (auto& connection : open) {
    std::lock_guard lock(connection->mutex);
    wants_status = wants_status || connection->stomp.subscribed_to(kStatusTopic);
    wants_log = wants_log || connection->stomp.subscribed_to(kLogTopic);
  }
  if (wants_status && status_) publish(kStatusTopic, status_());
  if (log_buffer_) {
    const auto events = log_buffer_->events_after(last_log_sequence_, settings_.max_log_events);
    if (!events.empty()) {
      // Moves on even when nobody subscribes to the log, so a later subscriber gets new events and
      // not a backlog.
      last_log_sequence_ = events.back().sequence;
      if (wants_log) publish(kLogTopic, log_events_json(events));
    }
  }
  const runtime::SteadyTime now = clock_.steady_now();
  for (auto& connection : open) {
    std::lock_guard lock(connection->mutex);
    const std::int64_t interval = connection->stomp.send_interval_ms();
    // An interval of 0 turns heart-beats off. The test runs once per pass: at 10000 ms, the first
    // pass that finds 10000 ms or more since the last send emits one. A lone line feed is the
    // STOMP heart-beat.
    if (interval > 0 && now - connection->last_sent >= runtime::Millis(interval)) {
      send_to(*connection, {"\n"});
    }
  }
}

void WebPushService::end_session(const std::string& web_session_id) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) {
      // One web session can hold several connections, such as two browser tabs, so the search goes
      // on after a match.
      if (connection->web_session == web_session_id) open.push_back(connection);
    }
  }
  for (auto& connection : open) {
    std::lock_guard lock(connection->mutex);
    // The map is left alone here. The reading thread sees the end, and serve() then erases the
    // entry.
    connection->close_locked(WebSocket::WS_POLICY_VIOLATION);
  }
}

std::size_t WebPushService::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool WebPushService::await_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // serve() notifies changed_ after each insert and erase. The count must match exactly: with 3
  // open, waiting for 2 lasts until one closes. The result is false when the time runs out first.
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() == count; });
}

void WebPushService::serve(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response,
                           const std::string& web_session_id) {
  auto refuse = [&](Poco::Net::HTTPResponse::HTTPStatus status, const std::string& why) {
    log_.warning("browser push refused from %s: %s", request.clientAddress().toString(), why);
    try {
      response.setStatusAndReason(status);
      response.setContentLength(0);
      response.send();
    } catch (...) {
    }
  };
  try {
    // A browser always sends Origin on a WebSocket upgrade; it must name this very server.
    const std::string origin = request.get("Origin", "");
    const std::string host = request.getHost();
    if (origin.empty() || host.empty() || origin != "http://" + host) {
      refuse(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "origin '" + origin + "' is not this server");
      return;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        refuse(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "stopping");
        return;
      }
      // Upgrades in progress take a place too: with a limit of 4, 3 open and 1 pending refuse the
      // next request.
      if (connections_.size() + pending_upgrades_ >= settings_.max_connections) {
        refuse(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "too many push connections");
        return;
      }
      id = next_connection_id_++;
      // Counted before the upgrade so concurrent upgrades cannot pass the limit.
      ++pending_upgrades_;
    }
    // STOMP clients offer their versions as subprotocols, and a browser drops the socket when
    // the answer does not pick one of them.
    const std::string offered = request.get("Sec-WebSocket-Protocol", "");
    // A client that offers no subprotocol is accepted as well, and the answer then names none.
    if (!offered.empty()) {
      if (offered.find("v12.stomp") == std::string::npos) {
        {
          std::lock_guard lock(mutex_);
          --pending_upgrades_;
        }
        refuse(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
               "subprotocols '" + offered.substr(0, 100) + "' lack v12.stomp");
        return;
      }
      response.set("Sec-WebSocket-Protocol", "v12.stomp");
    }
    std::shared_ptr<Connection> connection;
    try {
      WebSocket socket(request, response);
      // A larger payload makes receiveFrame throw, which run_connection turns into the close
      // status for a payload that is too big.
      socket.setMaxPayloadSize(static_cast<int>(settings_.stomp.limits.max_frame_bytes));
      // Poco::Timespan counts microseconds, hence the factor: 10000 ms become 10000000.
      socket.setSendTimeout(Poco::Timespan(settings_.socket_timeout.count() * 1000));
      socket.setReceiveTimeout(Poco::Timespan(settings_.socket_timeout.count() * 1000));
      // Shared because the handler is built before the Connection exists; both then refer to the
      // same flag.
      auto status_requested = std::make_shared<bool>(false);
      // The handler just notes a status request. run_connection sends the status later, after the
      // reply frames.
      StompSession stomp("push-" + std::to_string(id), settings_.stomp,
                         [status_requested](const std::string& destination,
                                            const std::string&) -> std::optional<std::string> {
                           if (destination != kStatusRequest) {
                             return "no such destination: " + destination;
                           }
                           *status_requested = true;
                           return std::nullopt;
                         });
      connection =
          std::make_shared<Connection>(id, web_session_id, std::move(socket), std::move(stomp),
                                       status_requested, clock_.steady_now());
    } catch (const Poco::Exception& e) {
      {
        std::lock_guard lock(mutex_);
        --pending_upgrades_;
      }
      // Once the upgrade answer has gone out, a second HTTP response would land in the WebSocket
      // stream.
      if (!response.sent()) {
        refuse(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
               "no WebSocket upgrade: " + e.displayText());
      }
      return;
    }
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      // The pending place becomes a map entry under one lock, so the sum tested against the limit
      // does not dip in between.
      --pending_upgrades_;
      connections_[id] = connection;
      stopping = stopped_;
    }
    changed_.notify_all();
    // stop() may have copied the map during the upgrade and missed this connection. Closed here,
    // it makes run_connection return at its first check.
    if (stopping) {
      std::lock_guard lock(connection->mutex);
      connection->close_locked(WebSocket::WS_ENDPOINT_GOING_AWAY);
    }
    log_.information(fmt::format("browser push connection {} opened from {}", id,
                                 request.clientAddress().toString()));
    run_connection(connection);
    log_.information(fmt::format("browser push connection {} closed", id));
    {
      std::lock_guard lock(mutex_);
      connections_.erase(id);
    }
    changed_.notify_all();
  } catch (const std::exception& e) {
    log_.error("browser push connection failed: %s", std::string(e.what()));
  } catch (...) {
    log_.error("browser push connection failed");
  }
}

// Polls and receives without the connection's mutex, so the publisher can send while this thread
// waits, and takes the mutex to handle what arrived. Each way out of the loop returns to serve(),
// which removes the connection.
void WebPushService::run_connection(const std::shared_ptr<Connection>& connection) {
  Poco::Buffer<char> buffer(0);
  const Poco::Timespan poll(settings_.poll_interval.count() * 1000);
  for (;;) {
    {
      std::lock_guard lock(connection->mutex);
      if (connection->closed) break;
      const std::int64_t interval = connection->stomp.receive_interval_ms();
      // With an agreed interval of 10000 ms, silence of more than 20000 ms ends the connection; 0
      // turns the check off. Any received frame counts as a sign of life.
      if (interval > 0 &&
          clock_.steady_now() - connection->last_received > runtime::Millis(2 * interval)) {
        log_.warning(fmt::format("browser push connection {}: no heart-beat for {} ms, closing",
                                 connection->id, 2 * interval));
        connection->close_locked(WebSocket::WS_NORMAL_CLOSE);
        break;
      }
    }
    bool readable = false;
    try {
      readable = connection->socket.poll(
          poll, Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
    } catch (const Poco::Exception&) {
      break;
    }
    // Nothing arrived within the poll interval; the top of the loop looks at closed and the
    // deadline again.
    if (!readable) continue;
    int flags = 0;
    int received = 0;
    // receiveFrame appends to the buffer, so without this the new payload would follow the
    // previous one.
    buffer.resize(0);
    try {
      received = connection->socket.receiveFrame(buffer, flags);
    } catch (const Poco::Net::WebSocketException& e) {
      // This handler must precede the one for Poco::Exception, a base class of WebSocketException,
      // or the peer would get no specific close status.
      log_.warning(fmt::format("browser push connection {}: bad WebSocket frame, closing: {}",
                               connection->id, e.displayText()));
      std::lock_guard lock(connection->mutex);
      connection->close_locked(e.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG
                                   ? WebSocket::WS_PAYLOAD_TOO_BIG
                                   : WebSocket::WS_PROTOCOL_ERROR);
      break;
    } catch (const Poco::Exception& e) {
      break;  // reset, time-out inside a frame, or shut down by stop()
    }
    // An empty text frame also gives 0 bytes, but its opcode is in flags, so it is not taken for
    // the end.
    if (received == 0 && flags == 0) break;  // the peer closed
    const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
    std::lock_guard lock(connection->mutex);
    connection->last_received = clock_.steady_now();
    // A control frame is never fragmented and carries at most 125 bytes; one that does not
    // keep to that is a protocol error, not something to answer.
    const bool control = (opcode & 0x08) != 0;
    // Tested before the ping branch, so an oversized or fragmented ping is not echoed.
    if (control && (received > 125 || (flags & WebSocket::FRAME_FLAG_FIN) == 0)) {
      log_.warning(
          fmt::format("browser push connection {}: bad control frame, closing", connection->id));
      connection->close_locked(WebSocket::WS_PROTOCOL_ERROR);
      break;
    }
    if (opcode == WebSocket::FRAME_OP_PING) {
      try {
        // A pong must return the payload of its ping unchanged. last_sent is not updated here, so
        // a pong does not put off the STOMP heart-beat.
        connection->socket.sendFrame(buffer.begin(), received,
                                     static_cast<int>(WebSocket::FRAME_FLAG_FIN) |
                                         static_cast<int>(WebSocket::FRAME_OP_PONG));
      } catch (const Poco::Exception&) {
        connection->close_locked(WebSocket::WS_UNEXPECTED_CONDITION);
      }
      // If the pong failed, the closed check at the top ends the loop.
      continue;
    }
    if (opcode == WebSocket::FRAME_OP_PONG) continue;
    if (opcode == WebSocket::FRAME_OP_CLOSE) {
      connection->close_locked(WebSocket::WS_NORMAL_CLOSE);
      break;
    }
    StompSession::Reply reply;
    // Fragments are not assembled and binary frames are not taken; both get an ERROR frame and end
    // the connection.
    if (opcode != WebSocket::FRAME_OP_TEXT || (flags & WebSocket::FRAME_FLAG_FIN) == 0) {
      StompFrame error{"ERROR", {{"message", "only whole text frames are accepted"}}, {}};
      reply.frames.push_back(error.serialize());
      reply.close = true;
      reply.protocol_error = true;
    } else {
      reply = connection->stomp.on_text(std::string_view(buffer.begin(), received));
    }
    // Sent before any close below, so an ERROR frame can reach the client first.
    send_to(*connection, reply.frames);
    // The flag holds one request at most, so several noted before this point bring a single status
    // message, sent to this connection alone.
    if (*connection->status_requested && !reply.close && status_) {
      *connection->status_requested = false;
      send_to(*connection, connection->stomp.messages_for(kStatusTopic, status_()));
    }
    if (reply.close) {
      log_.information(fmt::format("browser push connection {} ended by its frames{}",
                                   connection->id, reply.protocol_error ? " (refused)" : ""));
      connection->close_locked(reply.protocol_error ? WebSocket::WS_PROTOCOL_ERROR
                                                    : WebSocket::WS_NORMAL_CLOSE);
      break;
    }
  }
}

}  // namespace pacenet::ops
