#include "operator/stomp_session.h"

#include <algorithm>
#include <charconv>

namespace pacenet::ops {

namespace {

std::optional<std::pair<std::int64_t, std::int64_t>> parse_heartbeat(const std::string& text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::int64_t values[2] = {0, 0};
  const std::string_view parts[2] = {std::string_view(text).substr(0, comma),
                                     std::string_view(text).substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    const auto [end, error] =
        std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
    if (error != std::errc() || end != parts[i].data() + parts[i].size() || parts[i].empty() ||
        values[i] < 0) {
      return std::nullopt;
    }
  }
  return std::make_pair(values[0], values[1]);
}

std::int64_t agreed(std::int64_t ours, std::int64_t theirs) {
  return (ours == 0 || theirs == 0) ? 0 : std::max(ours, theirs);
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

StompSession::StompSession(std::string session_id, StompSessionSettings settings,
                           SendHandler on_send)
    : session_id_(std::move(session_id)), settings_(settings), on_send_(std::move(on_send)) {}

StompSession::Reply StompSession::error(const std::string& message, const StompFrame* cause) {
  StompFrame frame{"ERROR", {}, {}};
  frame.add("message", message);
  if (cause != nullptr) {
    if (auto receipt = cause->header("receipt")) frame.add("receipt-id", *receipt);
  }
  frame.add("content-type", "text/plain");
  frame.body = message;
  frame.add("content-length", std::to_string(frame.body.size()));
  connected_ = false;
  subscriptions_.clear();
  return Reply{{frame.serialize()}, true, true};
}

StompSession::Reply StompSession::with_receipt(const StompFrame& frame, Reply reply) {
  if (auto receipt = frame.header("receipt")) {
    StompFrame answer{"RECEIPT", {}, {}};
    answer.add("receipt-id", *receipt);
    reply.frames.push_back(answer.serialize());
  }
  return reply;
}

StompSession::Reply StompSession::on_connect(const StompFrame& frame) {
  if (connected_) return error("already connected", &frame);
  const std::string versions = frame.header("accept-version").value_or("1.0");
  bool has_12 = false;
  std::size_t start = 0;
  while (start <= versions.size()) {
    const std::size_t comma = std::min(versions.find(',', start), versions.size());
    if (versions.substr(start, comma - start) == "1.2") has_12 = true;
    start = comma + 1;
  }
  if (!has_12) return error("supported protocol version is 1.2", &frame);
  std::int64_t client_sends = 0;
  std::int64_t client_wants = 0;
  if (const auto heartbeat = frame.header("heart-beat")) {
    const auto parsed = parse_heartbeat(*heartbeat);
    if (!parsed) return error("heart-beat header is not two numbers", &frame);
    std::tie(client_sends, client_wants) = *parsed;
  }
  send_interval_ms_ = agreed(settings_.heartbeat_send_ms, client_wants);
  receive_interval_ms_ = agreed(settings_.heartbeat_receive_ms, client_sends);
  connected_ = true;
  StompFrame answer{"CONNECTED", {}, {}};
  answer.add("version", "1.2");
  answer.add("heart-beat", std::to_string(settings_.heartbeat_send_ms) + "," +
                               std::to_string(settings_.heartbeat_receive_ms));
  answer.add("session", session_id_);
  answer.add("server", "pacenet-relay");
  return Reply{{answer.serialize()}, false};
}

StompSession::Reply StompSession::on_text(std::string_view text) {
  std::optional<StompFrame> parsed;
  try {
    parsed = parse_stomp_frame(text, settings_.limits);
  } catch (const StompFrameError& e) {
    return error(std::string("malformed frame: ") + e.what());
  }
  if (!parsed) return {};  // heart-beat
  const StompFrame& frame = *parsed;
  if (frame.command == "CONNECT" || frame.command == "STOMP") return on_connect(frame);
  if (!connected_) return error("CONNECT first", &frame);

  if (frame.command == "SUBSCRIBE") {
    const auto id = frame.header("id");
    const auto destination = frame.header("destination");
    if (!id || id->empty() || !destination) {
      return error("SUBSCRIBE needs id and destination", &frame);
    }
    if (!starts_with(*destination, kTopicPrefix)) {
      return error("subscriptions are to /topic/ destinations only", &frame);
    }
    if (subscriptions_.count(*id) != 0) return error("subscription id in use", &frame);
    if (subscriptions_.size() >= settings_.max_subscriptions) {
      return error("too many subscriptions", &frame);
    }
    subscriptions_.emplace(*id, *destination);
    return with_receipt(frame, {});
  }
  if (frame.command == "UNSUBSCRIBE") {
    const auto id = frame.header("id");
    if (!id) return error("UNSUBSCRIBE needs id", &frame);
    subscriptions_.erase(*id);
    return with_receipt(frame, {});
  }
  if (frame.command == "SEND") {
    const auto destination = frame.header("destination");
    if (!destination) return error("SEND needs destination", &frame);
    if (!starts_with(*destination, kAppPrefix) || !on_send_) {
      return error("no such destination: " + *destination, &frame);
    }
    if (auto refused = on_send_(*destination, frame.body)) return error(*refused, &frame);
    return with_receipt(frame, {});
  }
  if (frame.command == "DISCONNECT") {
    Reply reply = with_receipt(frame, {});
    reply.close = true;
    connected_ = false;
    subscriptions_.clear();
    return reply;
  }
  return error("unsupported command " + frame.command, &frame);
}

bool StompSession::subscribed_to(const std::string& destination) const {
  return std::any_of(subscriptions_.begin(), subscriptions_.end(),
                     [&](const auto& entry) { return entry.second == destination; });
}

std::vector<std::string> StompSession::messages_for(const std::string& destination,
                                                    const std::string& body,
                                                    const std::string& content_type) {
  std::vector<std::string> frames;
  if (!connected_) return frames;
  for (const auto& [id, subscribed] : subscriptions_) {
    if (subscribed != destination) continue;
    StompFrame frame{"MESSAGE", {}, body};
    frame.add("subscription", id);
    frame.add("message-id", session_id_ + "-" + std::to_string(next_message_id_++));
    frame.add("destination", destination);
    frame.add("content-type", content_type);
    frame.add("content-length", std::to_string(body.size()));
    frames.push_back(frame.serialize());
  }
  return frames;
}

}  // namespace pacenet::ops
