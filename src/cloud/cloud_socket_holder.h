#pragma once
// The relay's one WebSocket channel to the cloud service: owns the single CloudSocketClient and
// the connected flag, and sends the texts the upload side gives it. One object per process (the
// container holds it); it is not static state.
//
// Reconnection happens on demand: the flag is cleared by the client's close callback whenever the
// connection ends (the service closed it, a reset, a TLS failure), so the next send_text after an
// outage connects again. There is no timer or heartbeat of its own.
//
// Delivery is proven by a ping: the service answers a ping only after it has read every frame
// sent before it (RFC 6455), so its pong confirms the texts sent since the last confirmation. A
// write to the socket proves nothing: the bytes may sit in a buffer of a service that no longer
// reads.
//
// Thread-safety: safe for concurrent use; sends are serialised.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_socket_client.h"
#include "cloud/cloud_socket_settings.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class CloudSocketHolder {
 public:
  // Makes the client for settings.address; does not connect. Throws CloudChannelException for an
  // address that is not wss://host… and for a missing or unreadable CA file. The open wait of
  // send_text runs on `clock`.
  explicit CloudSocketHolder(CloudSocketSettings settings,
                             runtime::Clock& clock = runtime::SystemClock::instance());
  // stop().
  ~CloudSocketHolder();
  CloudSocketHolder(const CloudSocketHolder&) = delete;
  CloudSocketHolder& operator=(const CloudSocketHolder&) = delete;

  // Sends `text` as one text frame; returns once it has been handed to the network. When not
  // connected, first starts a connect (unless one is under way) and waits up to
  // settings.open_timeout for it to open. Throws CloudChannelException when the connection does not
  // open in that time, is refused, or the send fails; nothing is sent then, or the connection has
  // broken during the send. Never returns without having sent.
  void send_text(std::string_view text);

  // Returns once the service has read every text sent since the last confirm_delivery (or since
  // the last send_text that threw): pings it and waits up to settings.confirm_timeout for the
  // pong. Returns at once when nothing is to be confirmed. Throws CloudChannelException when the
  // texts went over a connection that has ended, when the ping cannot be sent, when the
  // connection ends meanwhile, and when no pong comes in time (the connection is closed then). A
  // throw means that any of those texts may or may not have arrived. When the service closed a
  // connection meanwhile refusing a message as too large, the exception says so
  // (refused_as_too_big()).
  void confirm_delivery();

  // Whether the channel is open, as the last open or close callback left it.
  bool connected() const { return connected_.load(); }

  // Waits on the holder's clock, at most `timeout`, until connected() == `expected`; returns
  // whether it is.
  bool await_connected(bool expected, runtime::Millis timeout);

  // Closes the connection and joins the client's thread; a send_text waiting for an open returns
  // with CloudChannelException, and so does every later one. Safe to call more than once.
  void stop();

 private:
  CloudSocketClient::Callbacks callbacks();
  void open_connection();
  void on_open();
  void on_close(int code, const std::string& reason);
  void on_pong(const std::string& payload);

  const std::string address_;
  const runtime::Millis open_timeout_;
  const runtime::Millis confirm_timeout_;
  const std::function<void(const std::string&)> on_login_refused_;
  runtime::Clock& clock_;
  Poco::Logger& log_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> stopped_{false};

  std::mutex state_mutex_;
  std::condition_variable_any state_changed_;  // open, close or stop; guarded by state_mutex_
  bool closed_ = false;  // guarded by state_mutex_; the close callback ran since the last connect
  std::string last_close_;    // guarded by state_mutex_
  std::uint64_t opened_ = 0;  // guarded by state_mutex_; counts the connections that opened
  std::uint64_t pong_ = 0;    // guarded by state_mutex_; the highest ping answered
  std::uint64_t pinged_ = 0;  // guarded by state_mutex_; the highest ping sent
  // The service closed a connection refusing a message as too large (1009) since the last
  // confirmation. Guarded by state_mutex_.
  bool refused_too_big_ = false;

  // The connection (its opened_ count) that carried the texts not confirmed yet, and whether
  // some of them went over an earlier one. Guarded by send_mutex_.
  std::optional<std::uint64_t> unconfirmed_on_;
  bool unconfirmed_lost_ = false;

  std::mutex send_mutex_;  // one send (with its connect) at a time
  // Declared last, so destroyed first: its thread runs the callbacks that use the members above.
  std::unique_ptr<CloudSocketClient> client_;
};

}  // namespace pacenet::cloud
