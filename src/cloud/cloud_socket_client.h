#pragma once
// One TLS WebSocket connection to the cloud service at a time. connect() opens it on the client's
// own thread, which then reads from it until it ends: it answers pings, hands text messages to the
// message callback and the payloads of pongs to the pong callback, and reports the end (a close
// frame from the service, a reset, a TLS failure, a broken send, or stop()) to the close callback
// with a close code and a reason. A connect that fails is reported to the close callback too, so
// every connect() ends in exactly one on_close.
//
// The certificate chain is verified against the configured CA file and the host name against the
// certificate; only wss:// addresses are accepted.
//
// Thread-safety: every method may be called from any thread. Callbacks run on the client's thread,
// one at a time; they must not call connect(), close() or stop() (those wait for that thread
// and throw std::logic_error when called from it).

#include <Poco/Net/Context.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "cloud/cloud_socket_settings.h"

namespace Poco {
class Logger;
namespace Net {
class WebSocket;
}  // namespace Net
}  // namespace Poco

namespace pacenet::cloud {

class CloudSocketClient {
 public:
  enum class State {
    idle,        // never connected
    connecting,  // connect() called; the connection is not open yet
    open,        // texts can be sent
    closed,      // the last connection (or connect) has ended; on_close has been or is being called
  };

  struct Callbacks {
    std::function<void()> on_open;
    std::function<void(const std::string& text)> on_message;
    std::function<void(int code, const std::string& reason)> on_close;
    // A pong came, with this payload (the service read every frame sent before the ping).
    std::function<void(const std::string& payload)> on_pong;
  };

  // Close codes reported to on_close besides the ones the service sends.
  static constexpr int kGoingAway = 1001;      // stop() ended the connection
  static constexpr int kProtocolError = 1002;  // the service broke the WebSocket protocol
  static constexpr int kAbnormal = 1006;       // no close frame: connect failed, reset, time-out
  static constexpr int kTooBig = 1009;         // a message above kMaxMessageBytes
  static constexpr int kTlsFailure = 1015;     // TLS handshake or certificate refused
  static constexpr int kLoginRefused = 4401;   // the upgrade was answered 401 or 403

  // Messages from the service are only logged; larger ones end the connection.
  static constexpr int kMaxMessageBytes = 1 << 20;

  // Checks the settings and loads the CA file; does not connect. Throws CloudChannelException for
  // an address that is not wss://host…, and for a CA file that is missing or cannot be loaded.
  // Without a CA file the system's CAs are loaded at the first connect instead (reading the
  // whole store takes tens of milliseconds that the relay's start need not wait for); a failure
  // there fails that connect.
  CloudSocketClient(CloudSocketSettings settings, Callbacks callbacks);
  // stop().
  ~CloudSocketClient();
  CloudSocketClient(const CloudSocketClient&) = delete;
  CloudSocketClient& operator=(const CloudSocketClient&) = delete;

  // Starts a connect and returns at once (state() is then `connecting`); the open or the failure
  // is reported to the callbacks. A connection that is still there is ended first, with its close
  // reported. Throws CloudChannelException after stop().
  void connect();

  // Sends `text` as one text frame; returns once it has been handed to the network. Throws
  // CloudChannelException when the connection is not open, or when the send fails or times out;
  // a failed send also ends the connection (reported to on_close).
  void send_text(std::string_view text);

  // Sends a ping with `payload` (at most 125 bytes), behind every text sent before it. Throws and
  // ends the connection as send_text does.
  void send_ping(std::string_view payload);

  // Ends the connection, if any: a close frame when it is open, then the socket is shut down so
  // that a blocked read or write ends at once; waits for the client's thread, whose close callback
  // has run when this returns. A later connect() is allowed. Safe to call at any time.
  void close();

  // close(), and refuses every later connect(). Safe to call more than once.
  void stop();

  State state() const { return state_.load(); }
  const std::string& address() const { return settings_.address; }

 private:
  struct Target {
    std::string host;
    std::uint16_t port = 443;
    std::string path_and_query;
  };
  struct CloseInfo {
    int code;
    std::string reason;
  };

  static Target parse_address(const std::string& address);
  Poco::Net::Context::Ptr make_context() const;

  void run(std::stop_token stop);
  void open_socket(const std::stop_token& stop);
  CloseInfo receive_loop(const std::stop_token& stop);
  // Sends a close frame unless one has gone already. REQUIRES: io_mutex_ held, socket_ set.
  void send_close_locked(int code, const std::string& reason);
  // Makes `fd` the descriptor that shutdown_connection() acts on (a duplicate, so that it stays
  // valid until the owner closes it); returns false when a stop has been requested already.
  bool publish_fd(int fd, const std::stop_token& stop);
  void close_published_fd();
  // Shuts the socket down so that the client's thread sees the end. Safe from any thread.
  void shutdown_connection();
  // Ends the current connection and joins the thread. REQUIRES: owner_mutex_ held.
  void end_connection();
  void check_not_on_worker(const char* what) const;
  void send_frame(std::string_view data, int flags);

  const CloudSocketSettings settings_;
  const Target target_;
  const Callbacks callbacks_;
  std::once_flag context_made_;      // context_ is made (again after a failure) at most once
  Poco::Net::Context::Ptr context_;  // set in the constructor or under context_made_
  Poco::Logger& log_;

  std::atomic<State> state_{State::idle};
  std::atomic<std::thread::id> worker_id_{};

  std::mutex fd_mutex_;
  int control_fd_ = -1;  // guarded by fd_mutex_; a duplicate of the connection's socket

  std::mutex io_mutex_;                           // every use of the TLS connection
  std::unique_ptr<Poco::Net::WebSocket> socket_;  // guarded by io_mutex_
  bool close_sent_ = false;                       // guarded by io_mutex_
  std::string failure_;                           // guarded by io_mutex_; why a send broke it

  std::mutex owner_mutex_;  // serialises connect(), close() and stop()
  bool stopped_ = false;    // guarded by owner_mutex_
  std::jthread worker_;     // guarded by owner_mutex_
};

}  // namespace pacenet::cloud
