#include "timing/link/session_message_listener.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <type_traits>

#include "runtime/logging.h"
#include "timing/frames/command_encoding_exception.h"
#include "timing/frames/empty_ack.h"
#include "timing/frames/link_error_event.h"
#include "timing/frames/module_directory_reply.h"
#include "timing/frames/outgoing_address.h"
#include "timing/frames/peer_hello_ack.h"
#include "timing/frames/startup_announcement.h"
#include "timing/link/link_definition_event.h"
#include "timing/link/link_detail_reply_event.h"
#include "timing/link/link_device_status_event.h"
#include "timing/link/link_entry_reply_event.h"
#include "timing/link/link_live_reply_event.h"
#include "timing/link/link_notice_event.h"
#include "timing/link/link_ready_event.h"
#include "timing/link/link_record_reply_event.h"
#include "timing/link/link_second_key_reply_event.h"
#include "timing/link/link_session_event.h"
#include "timing/link/link_status_event.h"
#include "timing/link/link_summary_reply_event.h"
#include "timing/link/link_value_list_event.h"
#include "timing/link/link_value_reply_event.h"
#include "timing/link/link_worker.h"
#include "timing/link/timing_link_session.h"

namespace pacenet::timing {
namespace {

// The four address values of a reply to the peer; throws CommandEncodingException while the
// peer's are not known.
OutgoingAddress reply_address(const TimingLinkSession& session, std::string_view message) {
  const LinkStatus status = session.get_status();
  const auto span_of = [](const auto& value) {
    return value ? std::span<const std::uint8_t>(*value) : std::span<const std::uint8_t>();
  };
  return OutgoingAddress::from_bytes(message, status.local_identity(), span_of(status.peer_id),
                                     span_of(status.peer_mac));
}

template <class E, class M>
E event_of(const M& message, std::shared_ptr<TimingLinkSession> session) {
  E event;
  event.message = std::make_shared<const M>(message);
  event.session = std::move(session);
  return event;
}

}  // namespace

SessionMessageListener::SessionMessageListener(std::weak_ptr<TimingLinkSession> session,
                                               runtime::EventBus& application_bus,
                                               SessionMessageListenerOptions options)
    : logger_(runtime::get_logger(kLoggerName)),
      session_(std::move(session)),
      application_bus_(application_bus),
      acknowledge_after_storing_(options.acknowledge_after_storing) {
  AckSequencer::Sender sender;
  AckSequencer::Breaker breaker;
  if (!options.worker.expired()) {
    sender = [worker = options.worker](std::shared_ptr<const OutgoingMessage> ack) {
      const auto connection = worker.lock();
      return connection && connection->enqueue(std::move(ack));
    };
    breaker = [worker = options.worker, &logger = logger_](const std::string& reason) {
      logger.error(fmt::format(
          "Acknowledgements withheld ({}); the link is opened again so that the timing system "
          "sends what was not acknowledged",
          reason));
      if (const auto connection = worker.lock()) connection->abort("acknowledgements withheld");
    };
  } else {
    sender = [weak = session_](std::shared_ptr<const OutgoingMessage> ack) {
      const auto session = weak.lock();
      return session && session->send(std::move(ack));
    };
    breaker = [&logger = logger_](const std::string& reason) {
      logger.error(fmt::format("Acknowledgements withheld: {}", reason));
    };
  }
  acks_ = AckSequencer::create(std::move(sender), std::move(breaker), options.acks);
}

void SessionMessageListener::subscribe(runtime::EventBus& bus) {
  const auto add = [&]<class M>(void (SessionMessageListener::*handler)(const M&)) {
    subscriptions_.push_back(
        bus.subscribe<M>([this, handler](const M& m) { (this->*handler)(m); }));
  };
  add(&SessionMessageListener::on_link_error);
  add(&SessionMessageListener::on_link_state);
  add(&SessionMessageListener::on_link_stopped);
  add(&SessionMessageListener::on_record_update);
  add(&SessionMessageListener::on_detail_list);
  add(&SessionMessageListener::on_status);
  add(&SessionMessageListener::on_header);
  add(&SessionMessageListener::on_marker);
  add(&SessionMessageListener::on_query_result);
  add(&SessionMessageListener::on_definition);
  add(&SessionMessageListener::on_short_notice);
  add(&SessionMessageListener::on_long_notice);
  add(&SessionMessageListener::on_value_list);
  add(&SessionMessageListener::on_record_list);
}

void SessionMessageListener::send_startup_request() {
  const auto session = session_.lock();
  if (!session) return;
  session->set_protocol_mode(ProtocolMode::kAwaitHeader);
  const LinkStatus status = session->get_status();
  session->send(std::make_shared<StartupAnnouncement>(status.local_identity(),
                                                      session->get_link_kind(), session->charset(),
                                                      session->settings().announced_name));
}

std::shared_ptr<const OutgoingMessage> SessionMessageListener::empty_ack(TimingLinkSession& session,
                                                                         std::string_view what) {
  try {
    return std::make_shared<EmptyAck>(reply_address(session, EmptyAck::kMessageName));
  } catch (const CommandEncodingException& e) {
    logger_.warning(fmt::format("{} not acknowledged: {}", what, e.what()));
    return nullptr;
  }
}

bool SessionMessageListener::acknowledge(TimingLinkSession& session, std::string_view what) {
  auto ack = empty_ack(session, what);
  if (!ack) return false;
  acks_->send(std::move(ack));
  return true;
}

template <class E>
bool SessionMessageListener::acknowledge_data(TimingLinkSession& session, std::string_view what,
                                              E& event) {
  if (!acknowledge_after_storing_) {
    acknowledge(session, what);
    return true;
  }
  if (acks_->broken()) {
    logger_.debug(fmt::format("{} dropped unacknowledged: the link is being opened again", what));
    return false;
  }
  auto ack = empty_ack(session, what);
  if (!ack) return true;  // published all the same, as without the deferral
  event.ack = acks_->defer(std::move(ack), std::string(what));
  return !event.ack->settled();
}

void SessionMessageListener::session_event(const std::shared_ptr<TimingLinkSession>& session,
                                           LinkSessionState state, std::string detail) {
  application_bus_.publish(LinkSessionEvent{session, state, std::move(detail)});
}

void SessionMessageListener::on_link_error(const LinkErrorEvent& event) {
  const auto session = session_.lock();
  if (!session) return;
  if (event.stops_link()) {
    logger_.debug(fmt::format("{}: link down: {}", session->get_host(), event.message));
    session_event(session, LinkSessionState::kLinkDown, event.message);
  } else if (event.code == LinkErrorEvent::kMarkerTimeoutCode) {
    logger_.debug(fmt::format("{}: {}; reading frames anyway", session->get_host(), event.message));
    session->set_protocol_mode(ProtocolMode::kGeneral);
    session_event(session, LinkSessionState::kMarkerOverdue, event.message);
  } else {
    logger_.debug(fmt::format("{}: {}", session->get_host(), event.message));
    session_event(session, LinkSessionState::kResynchronised, event.message);
  }
  traffic_.log_value(event.message);
}

void SessionMessageListener::on_link_state(const LinkStateEvent& event) {
  if (const auto session = session_.lock()) {
    logger_.debug(fmt::format("{}: {}", session->get_host(), event.message));
    session_event(session, LinkSessionState::kFrameFailure, event.message);
  }
}

void SessionMessageListener::on_link_stopped(const LinkStoppedEvent& event) {
  if (const auto session = session_.lock()) {
    logger_.debug(fmt::format("{}: {}", session->get_host(), event.message));
    session_event(session, LinkSessionState::kClosed, event.message);
  }
}

void SessionMessageListener::on_record_update(const RecordUpdateMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(fmt::format("record update {} arrived", message.record_id));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  LinkStatusEvent event(std::make_shared<const RecordUpdateMessage>(message), session);
  if (acknowledge_data(*session, "record update", event))
    application_bus_.publish(std::move(event));
  traffic_.log_values(std::to_string(message.record_id), std::to_string(message.number));
}

void SessionMessageListener::on_detail_list(const DetailListMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(fmt::format("detail list {} arrived", message.record_number));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  acknowledge(*session, "detail list");
  application_bus_.publish(
      LinkNoticeEvent(std::make_shared<const DetailListMessage>(message), session));
  traffic_.log_value(std::to_string(message.record_number));
}

void SessionMessageListener::on_status(const StatusMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug("status arrived");
  session->set_protocol_mode(ProtocolMode::kGeneral);
  acknowledge(*session, "status");
  application_bus_.publish(event_of<LinkDeviceStatusEvent>(message, session));
  traffic_.log_value(message.version.to_string());
}

void SessionMessageListener::on_header(const LinkHeaderMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(fmt::format("header of {} arrived", message.name));
  session->note_protocol_mode(ProtocolMode::kAwaitMarker);
  {
    std::lock_guard lock(mutex_);
    kept_header_ = message;
  }
  session->set_peer(message.mac, message.ipv4, message.name);
}

void SessionMessageListener::on_marker(const LinkMarkerMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug("ready marker arrived");
  logger_.debug("sending hello and module directory");
  session->note_protocol_mode(ProtocolMode::kGeneral);
  std::optional<LinkHeaderMessage> header;
  {
    std::lock_guard lock(mutex_);
    header = kept_header_;
  }
  if (header) {
    session->set_peer(header->mac, header->ipv4, header->name);
    try {
      auto hello = std::make_shared<PeerHelloAck>(
          reply_address(*session, PeerHelloAck::kMessageName), header->name, session->charset());
      auto directory = std::make_shared<ModuleDirectoryReply>(
          reply_address(*session, ModuleDirectoryReply::kMessageName));
      acks_->send(std::move(hello));
      acks_->send(std::move(directory));
    } catch (const CommandEncodingException& e) {
      logger_.warning(fmt::format("no hello for {}: {}", header->name, e.what()));
    }
  } else {
    logger_.warning("a ready marker before any header; nothing to answer");
  }
  application_bus_.publish(event_of<LinkReadyEvent>(message, session));
  traffic_.log_tagged(TrafficTag::kHello, {});
}

void SessionMessageListener::on_query_result(const QueryResult& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(fmt::format("result table of command {} arrived", message.command_number));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  if (const auto request = answered_request_id(&message)) session->forget_request(*request);
  const auto publish = [&]<class E>(std::type_identity<E>) {
    E event = event_of<E>(message, session);
    if (acknowledge_data(*session, "result table", event)) {
      application_bus_.publish(std::move(event));
    }
  };
  switch (message.result_class) {
    case QueryCommandClass::kFetchA:
      publish(std::type_identity<LinkRecordReplyEvent>{});
      break;
    case QueryCommandClass::kFetchB:
      publish(std::type_identity<LinkSecondKeyReplyEvent>{});
      break;
    case QueryCommandClass::kFetchC:
      publish(std::type_identity<LinkDetailReplyEvent>{});
      break;
    case QueryCommandClass::kFetchD:
      publish(std::type_identity<LinkLiveReplyEvent>{});
      break;
    case QueryCommandClass::kFetchE:
      publish(std::type_identity<LinkEntryReplyEvent>{});
      break;
    default:
      publish(std::type_identity<LinkSummaryReplyEvent>{});
      break;
  }
  traffic_.log_tagged(TrafficTag::kRows, {});
}

void SessionMessageListener::on_definition(const ResultDefinition& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(fmt::format("table definition of command {} arrived", message.command_number));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  acknowledge(*session, "table definition");
  application_bus_.publish(event_of<LinkDefinitionEvent>(message, session));
  traffic_.log_tagged(TrafficTag::kDefinition, {});
}

void SessionMessageListener::on_short_notice(const ShortNoticeMessage&) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug("service notice arrived");
  acknowledge(*session, "service notice");
}

void SessionMessageListener::on_long_notice(const LongNoticeMessage&) {
  logger_.debug("long notice arrived");
}

void SessionMessageListener::on_value_list(const ValueListMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(fmt::format("value list {} arrived", message.record_id));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  auto event = event_of<LinkValueReplyEvent>(message, session);
  if (acknowledge_data(*session, "value list", event)) application_bus_.publish(std::move(event));
  traffic_.log_tagged(TrafficTag::kRecords, {});
}

void SessionMessageListener::on_record_list(const RecordListMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(
      fmt::format("{} records of group {} arrived", message.records.size(), message.group_id));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  auto event = event_of<LinkValueListEvent>(message, session);
  if (acknowledge_data(*session, "record list", event)) application_bus_.publish(std::move(event));
  traffic_.log_tagged(TrafficTag::kRecords, {});
}

}  // namespace pacenet::timing
