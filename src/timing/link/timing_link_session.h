#pragma once
// TimingLinkSession: the handle of one link to the timing system. connect() makes the decoder,
// the TCP link, the link worker and the session message listener, draws a random session id and
// fills the LinkStatus; disconnect() stops the worker (a reader blocked in a read ends at once:
// the socket is shut down) and closes the link. Every send operation builds one outgoing message
// and queues it for the worker's writer; none blocks on the network.
//
// On the link bus the session reports its link with LinkSessionEvent: kConnected (published just
// before the worker starts, so every other event of that connection comes after it), then the
// listener's events (see session_message_listener.h), ending with kLinkDown when the link was
// lost or kClosed when disconnect() stopped it.
//
// The two kinds (FirstKindLinkSession, SecondKindLinkSession) differ only in get_link_kind(). A
// session must be owned by a std::shared_ptr (make it with std::make_shared): the application
// events it publishes carry it.
//
// Sending:
// - before connect() and after disconnect() a send is dropped and changes nothing (the result is
//   none, no sequence number is used);
// - a command whose values are missing or do not fit (the peer's address before the handshake
//   has told it, a number out of range) is refused: CommandEncodingException reaches the caller,
//   with a log line, and nothing is queued;
// - a queued message with a request id other than 0 is filed under it among the pending
//   requests until its reply comes, forget_request() is called, or the map (bounded at
//   max_pending_requests, oldest out first) needs the room.
//
// Protocol mode: see protocol_mode.h. set_protocol_mode() switches session and decoder;
// note_protocol_mode() records a step that the decoder has already taken by itself.
//
// Thread-safety: every operation is safe from any thread; connect(), disconnect(), reconnect()
// and close() are serialised (a second connect of a connected session, or a close of a closed one,
// only logs). They must not be called from the handlers of the session's own worker bus.

#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/decode/protocol_mode.h"
#include "timing/decode/timing_stream_decoder.h"
#include "timing/decode/traffic_logger.h"
#include "timing/frames/outgoing_message.h"
#include "timing/frames/startup_announcement.h"
#include "timing/link/ack_sequencer.h"
#include "timing/link/link_session_handle.h"
#include "timing/link/link_status.h"
#include "timing/link/link_worker.h"
#include "timing/link/tcp_timing_link.h"
#include "timing/model/link_kind.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class SessionMessageListener;
struct CommandContext;
class ParameterCommand;

struct TimingLinkSessionSettings {
  // Connect, read and write time-outs of the TCP link.
  TcpTimingLinkSettings link;
  LinkWorkerSettings worker;
  TimingStreamDecoderSettings decoder;
  std::size_t max_pending_requests = 5'000;
  // The name the start-up announcement gives the relay.
  std::string announced_name{StartupAnnouncement::kDefaultName};
  // Frames that carry link data are acknowledged only once it is stored (see
  // session_message_listener.h); set where a link-data coordinator stores them.
  bool acknowledge_after_storing = false;
  AckSequencerSettings acks;
  // How long a connection may go without the device's header frame before it is given up (a
  // warning, then the link ends and is connected again); 0: as long as it lasts.
  runtime::Millis header_timeout{30'000};
  // Pauses, waits and the time parameters of commands; must outlive the session.
  runtime::Clock* clock = &runtime::SystemClock::instance();
};

class TimingLinkSession : public LinkSessionHandle,
                          public std::enable_shared_from_this<TimingLinkSession> {
 public:
  static constexpr std::int32_t kFirstKindPort = 51674;
  // Also of the first kind; device discovery reports it as kFirstKindPort.
  static constexpr std::int32_t kFirstKindOtherPort = 51677;
  // The second kind's, and the port when nothing else decides.
  static constexpr std::int32_t kSecondKindPort = 51738;
  static constexpr std::string_view kNoHeaderText = "the device sent no header in time";

  ~TimingLinkSession() override;
  TimingLinkSession(const TimingLinkSession&) = delete;
  TimingLinkSession& operator=(const TimingLinkSession&) = delete;

  // Throws LinkIoException when the connection cannot be made (refused, time-out), and
  // std::invalid_argument for an impossible port or time-out; the session stays unconnected.
  void connect() override;
  void disconnect() override;
  // disconnect() when connected, then connect().
  void reconnect() override;
  void close() override { disconnect(); }

  const std::string& get_host() const override { return host_; }
  const Poco::Net::IPAddress& host_address() const { return host_address_; }
  std::int32_t port() const { return port_; }
  // The socket is open and the worker runs.
  bool is_link_connected() const override;
  LinkStatus get_status() const;
  ProtocolMode get_protocol_mode() const { return mode_.load(); }
  // The decoder of the last connect, or null before the first.
  std::shared_ptr<TimingStreamDecoder> get_decoder() const;
  // The application bus the session publishes on (the link manager's).
  runtime::EventBus& application_bus() const { return application_bus_; }

  void set_protocol_mode(ProtocolMode mode);
  void note_protocol_mode(ProtocolMode mode) { mode_.store(mode); }

  // Send operations. Each returns the sequence number given to the message when it was queued,
  // and none when it was dropped (no link, or the writer's queue is full).
  // A LongIdCommand whose value is the request id.
  std::optional<std::int32_t> send_command(std::int64_t request_id);
  // A LongIdCommand naming an earlier command by its sequence number.
  std::optional<std::int32_t> send_command(const ParameterCommand& earlier);
  std::optional<std::int32_t> send_command(std::int64_t request_id, std::int64_t value);
  std::optional<std::int32_t> send_fetch_e(std::int64_t request_id, bool expects_reply);
  std::optional<std::int32_t> send_mode_switch();
  std::optional<std::int32_t> send_fetch_d(std::int64_t request_id, bool expects_reply);
  std::optional<std::int32_t> send_command56(std::int64_t request_id, bool expects_reply);
  std::optional<std::int32_t> send_command49(std::int64_t request_id, std::int64_t value);
  std::optional<std::int32_t> send_fetch_b(std::int64_t request_id, bool expects_reply);
  std::optional<std::int32_t> send_fetch_a(std::int64_t request_id, bool expects_reply);
  std::optional<std::int32_t> send_fetch_c(std::int64_t request_id, std::int64_t value,
                                           bool expects_reply);
  std::optional<std::int32_t> send_command00(std::int64_t request_id, std::int64_t value);
  // Queues any message; false when it was dropped. A ModeSwitchCommand first switches the
  // protocol mode to ProtocolMode::kSwitched.
  bool send(std::shared_ptr<const OutgoingMessage> message);

  // A stop that loses nothing, in steps (the link manager takes every session through each):
  // stop_reading() ends reading, so nothing more arrives; await_input_handled() waits until what
  // was read has been handled by the listener; await_acks_written() until every acknowledgement
  // in line has been written (or the line broke). The waits return whether that happened in
  // `timeout`; without a connection there is nothing to wait for.
  void stop_reading();
  bool await_input_handled(runtime::Millis timeout);
  bool await_acks_written(runtime::Millis timeout);
  // Acknowledgements of the current connection that wait for their frame's data.
  std::size_t acks_waiting() const;

  // The messages filed under `request_id`, oldest first.
  std::vector<std::shared_ptr<const OutgoingMessage>> pending_requests(
      std::int64_t request_id) const;
  // Drops the messages filed under `request_id` (its reply came, or its wait ended).
  void forget_request(std::int64_t request_id);
  std::size_t pending_request_count() const;

  // The peer's address and name, from its header frame (the handshake).
  void set_peer(const std::array<std::uint8_t, 6>& mac, const std::array<std::uint8_t, 4>& id,
                const std::string& name);
  // The context a command is built with now: the status's addresses and the next sequence
  // number. Throws CommandEncodingException when an address value is not known yet.
  CommandContext command_context(std::string_view message_name);
  // The charset of the texts on this link: the one device discovery chooses for a device of the
  // session's kind, whether or not discovery ran.
  const Charset& charset() const { return charset_; }
  runtime::Clock& clock() const { return clock_; }
  const TimingLinkSessionSettings& settings() const { return settings_; }

 protected:
  // `kind` is what get_link_kind() returns (the charset is chosen by it before that can be called).
  TimingLinkSession(LinkKind kind, std::string host, Poco::Net::IPAddress host_address,
                    std::int32_t port, runtime::EventBus& application_bus,
                    TimingLinkSessionSettings settings);

 private:
  void connect_locked();
  void disconnect_locked();
  std::shared_ptr<LinkWorker> current_worker() const;
  // The reader's check that the header came in time (none when there is no limit).
  std::function<std::optional<std::string>()> header_check(
      std::shared_ptr<TimingStreamDecoder> decoder);
  template <class M, class... Args>
  std::optional<std::int32_t> build_and_send(std::string_view name, Args&&... args);
  void file_request(const std::shared_ptr<const OutgoingMessage>& message);

  Poco::Logger& logger_;
  TrafficLogger traffic_;
  const std::string host_;
  const Poco::Net::IPAddress host_address_;
  const std::int32_t port_;
  runtime::EventBus& application_bus_;
  const TimingLinkSessionSettings settings_;
  runtime::Clock& clock_;
  const Charset charset_;
  std::atomic<ProtocolMode> mode_{ProtocolMode::kAwaitHeader};
  std::atomic<std::int32_t> sequence_{1};

  std::mutex lifecycle_mutex_;  // serialises connect, disconnect, reconnect, close
  bool connected_ = false;      // guarded by lifecycle_mutex_

  mutable std::mutex state_mutex_;
  LinkStatus status_;                                 // guarded by state_mutex_
  std::shared_ptr<TimingStreamDecoder> decoder_;      // guarded by state_mutex_
  std::shared_ptr<TcpTimingLink> link_;               // guarded by state_mutex_
  std::shared_ptr<LinkWorker> worker_;                // guarded by state_mutex_
  std::shared_ptr<SessionMessageListener> listener_;  // guarded by state_mutex_

  mutable std::mutex pending_mutex_;
  std::unordered_map<std::int64_t, std::vector<std::shared_ptr<const OutgoingMessage>>>
      pending_;                             // guarded by pending_mutex_
  std::deque<std::int64_t> pending_order_;  // filing order of the keys; guarded by pending_mutex_
};

}  // namespace pacenet::timing
