#include "timing/session_message_listener.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/command_encoding_exception.h"
#include "timing/empty_ack.h"
#include "timing/link_definition_event.h"
#include "timing/link_detail_reply_event.h"
#include "timing/link_device_status_event.h"
#include "timing/link_entry_reply_event.h"
#include "timing/link_error_event.h"
#include "timing/link_live_reply_event.h"
#include "timing/link_notice_event.h"
#include "timing/link_ready_event.h"
#include "timing/link_record_reply_event.h"
#include "timing/link_second_key_reply_event.h"
#include "timing/link_session_event.h"
#include "timing/link_status_event.h"
#include "timing/link_summary_reply_event.h"
#include "timing/link_value_list_event.h"
#include "timing/link_value_reply_event.h"
#include "timing/module_directory_reply.h"
#include "timing/outgoing_address.h"
#include "timing/peer_hello_ack.h"
#include "timing/startup_announcement.h"
#include "timing/timing_link_session.h"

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
                                               runtime::EventBus& application_bus)
    : logger_(runtime::get_logger(kLoggerName)),
      session_(std::move(session)),
      application_bus_(application_bus) {}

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

bool SessionMessageListener::acknowledge(TimingLinkSession& session, std::string_view what) {
  try {
    session.send(std::make_shared<EmptyAck>(reply_address(session, EmptyAck::kMessageName)));
    return true;
  } catch (const CommandEncodingException& e) {
    logger_.warning(fmt::format("{} not acknowledged: {}", what, e.what()));
    return false;
  }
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
  acknowledge(*session, "record update");
  LinkStatusEvent event(std::make_shared<const RecordUpdateMessage>(message), session);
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
      session->send(std::make_shared<PeerHelloAck>(
          reply_address(*session, PeerHelloAck::kMessageName), header->name, session->charset()));
      session->send(std::make_shared<ModuleDirectoryReply>(
          reply_address(*session, ModuleDirectoryReply::kMessageName)));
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
  acknowledge(*session, "result table");
  if (const auto request = answered_request_id(&message)) session->forget_request(*request);
  switch (message.result_class) {
    case QueryCommandClass::kFetchA:
      application_bus_.publish(event_of<LinkRecordReplyEvent>(message, session));
      break;
    case QueryCommandClass::kFetchB:
      application_bus_.publish(event_of<LinkSecondKeyReplyEvent>(message, session));
      break;
    case QueryCommandClass::kFetchC:
      application_bus_.publish(event_of<LinkDetailReplyEvent>(message, session));
      break;
    case QueryCommandClass::kFetchD:
      application_bus_.publish(event_of<LinkLiveReplyEvent>(message, session));
      break;
    case QueryCommandClass::kFetchE:
      application_bus_.publish(event_of<LinkEntryReplyEvent>(message, session));
      break;
    default:
      application_bus_.publish(event_of<LinkSummaryReplyEvent>(message, session));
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
  acknowledge(*session, "value list");
  application_bus_.publish(event_of<LinkValueReplyEvent>(message, session));
  traffic_.log_tagged(TrafficTag::kRecords, {});
}

void SessionMessageListener::on_record_list(const RecordListMessage& message) {
  const auto session = session_.lock();
  if (!session) return;
  logger_.debug(
      fmt::format("{} records of group {} arrived", message.records.size(), message.group_id));
  session->set_protocol_mode(ProtocolMode::kGeneral);
  acknowledge(*session, "record list");
  application_bus_.publish(event_of<LinkValueListEvent>(message, session));
  traffic_.log_tagged(TrafficTag::kRecords, {});
}

}  // namespace pacenet::timing
