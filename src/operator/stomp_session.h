#pragma once
// StompSession: the protocol state of one browser push connection, apart from its socket. It
// reads the client's frames (CONNECT or STOMP, SUBSCRIBE, UNSUBSCRIBE, SEND, DISCONNECT and
// heart-beats), answers them, negotiates heart-beats, and makes the MESSAGE frames for the
// destinations the client subscribed to.
//
// Anything it does not accept — a malformed frame, a frame before CONNECT, a second CONNECT, a
// SUBSCRIBE outside /topic/, a missing id or destination, a repeated subscription id, too many
// subscriptions, a transaction or acknowledgement frame — gets an ERROR frame with a short message
// and the connection is to be closed (the reply says so).
//
// Thread-safety: not thread-safe; the push service guards each session with its connection's
// lock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operator/stomp_frame.h"

namespace pacenet::ops {

struct StompSessionSettings {
  // How often this side can send heart-beats, and how often it wants them from the client; 0 for
  // never. The agreed intervals are the larger of each pair, as the protocol has it.
  std::int64_t heartbeat_send_ms = 10'000;
  std::int64_t heartbeat_receive_ms = 10'000;
  std::size_t max_subscriptions = 16;
  StompLimits limits;
};

class StompSession {
 public:
  static constexpr std::string_view kTopicPrefix = "/topic/";
  static constexpr std::string_view kAppPrefix = "/app/";

  // Called for a SEND to a destination under /app/; returns an error text to refuse it.
  using SendHandler = std::function<std::optional<std::string>(const std::string& destination,
                                                               const std::string& body)>;

  struct Reply {
    std::vector<std::string> frames;  // wire texts to send, in order
    bool close = false;               // close the connection after sending them
    bool protocol_error = false;      // the close is for a frame this side could not accept
  };

  StompSession(std::string session_id, StompSessionSettings settings, SendHandler on_send = {});

  // Handles one WebSocket text message from the client.
  Reply on_text(std::string_view text);

  // MESSAGE frames for every subscription to `destination` (none when not subscribed or not
  // connected).
  std::vector<std::string> messages_for(const std::string& destination, const std::string& body,
                                        const std::string& content_type = "application/json");
  bool subscribed_to(const std::string& destination) const;

  bool connected() const { return connected_; }
  // Agreed heart-beat intervals in ms (0: none); valid once connected.
  std::int64_t send_interval_ms() const { return send_interval_ms_; }
  std::int64_t receive_interval_ms() const { return receive_interval_ms_; }

 private:
  Reply error(const std::string& message, const StompFrame* cause = nullptr);
  Reply on_connect(const StompFrame& frame);
  Reply with_receipt(const StompFrame& frame, Reply reply);

  const std::string session_id_;
  const StompSessionSettings settings_;
  SendHandler on_send_;
  bool connected_ = false;
  std::int64_t send_interval_ms_ = 0;
  std::int64_t receive_interval_ms_ = 0;
  std::map<std::string, std::string> subscriptions_;  // id -> destination
  std::uint64_t next_message_id_ = 1;
};

}  // namespace pacenet::ops
