#pragma once
// SessionMessageListener: answers and announces what one connection of a link session receives.
// The session makes one per connect and subscribes it on the worker's private bus, which runs
// its handlers one at a time in arrival order; so acknowledgements go out in the order their
// frames came, and a mode switch takes effect before the next message is handled.
//
// Each handler: logs, may switch the protocol mode, may change the session's status, queues its
// acknowledgement or replies, and only then publishes its application event on the link bus, so a
// subscriber that sees the event finds the acknowledgement already queued.
//
//   message (handler)             mode       status / queues                 publishes
//   worker's stopping error (1)   -          -                               LinkSessionEvent
//   kLinkDown LinkStoppedEvent (1)          -          - LinkSessionEvent kClosed LinkStateEvent
//   (1)            -          -                               LinkSessionEvent kFrameFailure
//   RecordUpdateMessage (2)       general    EmptyAck                        LinkStatusEvent
//   DetailListMessage (3)         general    EmptyAck                        LinkNoticeEvent
//   StatusMessage (4)             general    EmptyAck                        LinkDeviceStatusEvent
//   LinkHeaderMessage (5)         marker*    keeps it; peer MAC, id, name    -
//   LinkMarkerMessage (6)         general*   peer again; PeerHelloAck, then  LinkReadyEvent
//                                            ModuleDirectoryReply
//   QueryResult (7)               general    EmptyAck; its pending request   by the command's
//   class:
//                                            is dropped                      A
//                                            LinkRecordReplyEvent,
//                                                                            B
//                                                                            LinkSecondKeyReplyEvent,
//                                                                            C
//                                                                            LinkDetailReplyEvent,
//                                                                            D LinkLiveReplyEvent,
//                                                                            E LinkEntryReplyEvent,
//                                                                            else
//                                                                            LinkSummaryReplyEvent
//   ResultDefinition (8)          general    EmptyAck                        LinkDefinitionEvent
//   ShortNoticeMessage (9)        -          EmptyAck (the service reply)    -
//   LongNoticeMessage (10)        -          -                               - (a debug line)
//   ValueListMessage (11)         general    EmptyAck                        LinkValueReplyEvent
//   RecordListMessage (12)        general    EmptyAck                        LinkValueListEvent
//   decoder's resync event (13)   -          -                               LinkSessionEvent
//   kResynchronised decoder's marker time-out (14) general   - LinkSessionEvent kMarkerOverdue
// (* the decoder takes these two steps itself when it decodes the message; the handler only
// records them in the session.)
//
// An acknowledgement that cannot be built (the peer's address not known yet, because frames came
// before the handshake) is logged and skipped; the event is still published.
//
// Acknowledged means stored: every reply and acknowledgement goes through the connection's
// AckSequencer, in frame order. With acknowledge_after_storing, the acknowledgement of a frame
// that carries link data (record update, value list, record list, result table) waits for the
// frame's DurableAck, which the event carries to the link-data coordinator and the store. Once
// the sequencer broke (the store refused data), such frames are no longer published: they are not
// acknowledged, and the device sends them again on the next connection.
//
// Thread-safety: handlers run on the worker bus's one handler thread; send_startup_request() on
// the connecting thread. The session is held weakly: once it is gone, handlers do nothing.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/event_bus.h"
#include "timing/decode/traffic_logger.h"
#include "timing/frames/incoming_message.h"
#include "timing/frames/link_state_event.h"
#include "timing/link/ack_sequencer.h"
#include "timing/link/link_session_state.h"
#include "timing/link/link_stopped_event.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class TimingLinkSession;
class LinkWorker;

struct SessionMessageListenerOptions {
  // The connection's worker: acknowledgements go to its writer only, so none of them can reach a
  // later connection; a break of the sequencer aborts it. None: through the session's send().
  std::weak_ptr<LinkWorker> worker;
  bool acknowledge_after_storing = false;
  AckSequencerSettings acks;
};

class SessionMessageListener {
 public:
  static constexpr std::string_view kLoggerName = "timing.link.listener";

  SessionMessageListener(std::weak_ptr<TimingLinkSession> session,
                         runtime::EventBus& application_bus,
                         SessionMessageListenerOptions options = {});
  SessionMessageListener(const SessionMessageListener&) = delete;
  SessionMessageListener& operator=(const SessionMessageListener&) = delete;

  // Subscribes every handler on `worker_bus`; they stay subscribed while the listener lives.
  void subscribe(runtime::EventBus& worker_bus);
  // The start-up step of a connect: protocol mode kAwaitHeader, then the StartupAnnouncement.
  void send_startup_request();

  // The handlers, one per message type the worker's bus carries.
  void on_link_error(const LinkErrorEvent& event);
  void on_link_state(const LinkStateEvent& event);
  void on_link_stopped(const LinkStoppedEvent& event);
  void on_record_update(const RecordUpdateMessage& message);
  void on_detail_list(const DetailListMessage& message);
  void on_status(const StatusMessage& message);
  void on_header(const LinkHeaderMessage& message);
  void on_marker(const LinkMarkerMessage& message);
  void on_query_result(const QueryResult& message);
  void on_definition(const ResultDefinition& message);
  void on_short_notice(const ShortNoticeMessage& message);
  void on_long_notice(const LongNoticeMessage& message);
  void on_value_list(const ValueListMessage& message);
  void on_record_list(const RecordListMessage& message);

  // The connection's line of acknowledgements.
  AckSequencer& acks() { return *acks_; }

 private:
  // The EmptyAck of a frame; null (logged) when it cannot be built.
  std::shared_ptr<const OutgoingMessage> empty_ack(TimingLinkSession& session,
                                                   std::string_view what);
  // Queues an EmptyAck for the session; false (logged) when it cannot be built.
  bool acknowledge(TimingLinkSession& session, std::string_view what);
  // The EmptyAck of a frame that carries link data: deferred until `event` (which gets the
  // DurableAck) is stored, when acknowledge_after_storing. False when the event must not be
  // published (the line is broken: the frame will come again).
  template <class E>
  bool acknowledge_data(TimingLinkSession& session, std::string_view what, E& event);
  void session_event(const std::shared_ptr<TimingLinkSession>& session, LinkSessionState state,
                     std::string detail);

  TrafficLogger traffic_;
  Poco::Logger& logger_;
  const std::weak_ptr<TimingLinkSession> session_;
  runtime::EventBus& application_bus_;
  std::mutex mutex_;
  std::optional<LinkHeaderMessage> kept_header_;  // guarded by mutex_
  const bool acknowledge_after_storing_;
  std::shared_ptr<AckSequencer> acks_;
  std::vector<runtime::EventBus::Subscription> subscriptions_;
};

}  // namespace pacenet::timing
