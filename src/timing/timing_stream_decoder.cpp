#include "timing/timing_stream_decoder.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "runtime/logging.h"
#include "timing/byte_position_map.h"
#include "timing/link_stream_exception.h"
#include "timing/record_codec_util.h"
#include "timing/sent_message.h"

namespace pacenet::timing {

TimingStreamDecoder::TimingStreamDecoder(LinkKind owner, TimingStreamDecoderSettings settings,
                                         runtime::Clock& clock)
    : logger_(runtime::get_logger(kLoggerName)),
      owner_(owner),
      settings_(settings),
      charset_(RecordCodecUtil::current()),
      sent_messages_(settings.sent_message_capacity),
      read_buffer_(settings.read_buffer_size),
      status_parser_(charset_, owner, clock),
      definition_parser_(charset_, sent_messages_),
      rows_parser_(charset_, sent_messages_),
      value_list_parser_(charset_),
      record_list_parser_(charset_),
      record_update_parser_(charset_),
      detail_list_parser_(charset_),
      mode_parser_(charset_, clock, settings.marker_timeout),
      resync_search_(charset_.encode(kResyncMarker)) {}

std::optional<IncomingMessage> TimingStreamDecoder::read(LinkInput& input) {
  apply_identity();
  // Messages of the last read are handed out before the input is read again.
  if (!ready_.empty()) return hand_out();

  const std::size_t count = input.read_some(read_buffer_);
  if (count == 0) {
    logger_.error("the link delivered no bytes");
  } else {
    accumulator_.write(std::span<const std::uint8_t>(read_buffer_).first(count));
    if (logger_.debug()) logger_.debug(fmt::format("received {} bytes", count));
  }
  if (accumulator_.empty()) return std::nullopt;
  traffic_.log_direction(TrafficDirection::kReceived, accumulator_.view());
  decode_read();
  if (ready_.empty()) return std::nullopt;
  return hand_out();
}

std::optional<IncomingMessage> TimingStreamDecoder::hand_out() {
  Ready next = std::move(ready_.front());
  ready_.pop_front();
  if (next.failure) std::rethrow_exception(next.failure);
  return std::move(next.message);
}

namespace {

// How many bytes end where a decode that drops everything in front of its frame stopped
// cutting, for the messages of such decodes; none for frames cut out on their own.
std::optional<std::size_t> prefix_frame_size(const IncomingMessage& message,
                                             std::size_t marker_size, std::size_t resync_size) {
  if (std::holds_alternative<ShortNoticeMessage>(message)) {
    return NoticeFrameParser::kShortFrameSize;
  }
  if (std::holds_alternative<LongNoticeMessage>(message)) return NoticeFrameParser::kLongFrameSize;
  if (std::holds_alternative<LinkHeaderMessage>(message)) return ProtocolModeParser::kHeaderSize;
  if (std::holds_alternative<LinkMarkerMessage>(message)) {
    return marker_size;
  }
  if (const auto* event = std::get_if<LinkErrorEvent>(&message);
      event && event->code == LinkErrorEvent::kResyncCode) {
    return resync_size;
  }
  return std::nullopt;
}

}  // namespace

void TimingStreamDecoder::decode_read() {
  // Decodes until the bytes allow no more, as the chain would over successive calls, noting for
  // each message where its frame began among the bytes as they were when the read came in.
  BytePositionMap positions(settings_.arrival_order ? accumulator_.size() : 0);
  const std::size_t first_ready = ready_.size();
  constexpr std::size_t kNoBytes = static_cast<std::size_t>(-1);
  for (bool first = true;; first = false) {
    const std::uint64_t epoch = accumulator_.removal_epoch();
    Step step = decode();
    const bool limited = first && enforce_limit();
    if (!step.message && !step.failure) break;

    std::size_t arrival = kNoBytes;  // a message that took no bytes comes after the others
    if (settings_.arrival_order && step.consumed && !limited) {
      const auto prefix = step.message
                              ? prefix_frame_size(*step.message, mode_parser_.marker_frame_size(),
                                                  resync_search_.pattern().size() + 1)
                              : std::nullopt;
      // A frame cut out on its own began where its cut did; one that took everything in front
      // of it ends where the last cut of its decode did.
      std::vector<ByteRemoval> cuts;
      accumulator_.replay_removals_since(
          epoch, [&](const ByteRemoval& removal) { cuts.push_back(removal); });
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (prefix ? i + 1 == cuts.size() : i == 0) {
          arrival = positions.original(prefix ? cuts[i].end - *prefix : cuts[i].start);
        }
        positions.remove(cuts[i].start, cuts[i].end);
      }
    }
    ready_.push_back({arrival, std::move(step.message), step.failure});
    if (!step.consumed || limited || accumulator_.empty()) break;
  }
  std::stable_sort(ready_.begin() + static_cast<std::ptrdiff_t>(first_ready), ready_.end(),
                   [](const Ready& a, const Ready& b) { return a.arrival < b.arrival; });
}

bool TimingStreamDecoder::enforce_limit() {
  if (accumulator_.size() <= settings_.max_buffered_bytes) return false;
  logger_.warning(fmt::format("{} undecoded bytes exceed the limit of {}; they are dropped",
                              accumulator_.size(), settings_.max_buffered_bytes));
  accumulator_.reset();
  return true;
}

TimingStreamDecoder::Step TimingStreamDecoder::decode() {
  const std::size_t before = accumulator_.size();
  const std::uint64_t epoch = accumulator_.removal_epoch();
  Step step;
  try {
    step.message = decode_mode_parsers();
  } catch (const LinkException&) {
    step.failure = std::current_exception();
  } catch (const std::exception& e) {
    step.failure = std::make_exception_ptr(LinkStreamException(e.what(), std::current_exception()));
  }
  step.consumed = accumulator_.size() != before || accumulator_.removal_epoch() != epoch;
  return step;
}

std::optional<IncomingMessage> TimingStreamDecoder::decode_mode_parsers() {
  std::optional<IncomingMessage> message;
  switch (decoder_mode_for(mode_.load())) {
    case DecoderMode::kHeader:
      message = decode_header();
      // The header's handler moves the session on; taking that step here, on the reader, means
      // that bytes behind the header are already read in the next mode.
      if (message) set_protocol_mode(ProtocolMode::kAwaitMarker);
      break;
    case DecoderMode::kMarker:
      message = mode_parser_.parse_marker(accumulator_);
      if (message && std::holds_alternative<LinkMarkerMessage>(*message)) {
        set_protocol_mode(ProtocolMode::kGeneral);
      }
      break;
    case DecoderMode::kGeneral:
      message = decode_chain();
      break;
  }
  if (message) return message;
  // In every mode: the notices, and a marker that clears what nobody could read.
  if (auto notice = notice_parser_.parse(accumulator_)) return notice;
  return resynchronise();
}

std::optional<IncomingMessage> TimingStreamDecoder::decode_header() {
  // Whole length-framed frames of ours in front of the header would keep it from the front for
  // ever: they are stepped over (not acknowledged, so a device sends them again after the
  // handshake). Notices are left to the notice parser, as in every mode.
  std::size_t dropped = 0;
  std::size_t frames = 0;
  std::optional<IncomingMessage> header;
  for (;;) {
    header = mode_parser_.parse_header(accumulator_);
    if (header || !classifier_) break;
    const FrameAt front = classifier_->at(accumulator_.view(), 0);
    const bool whole =
        front.state == FrameAt::State::kComplete || front.state == FrameAt::State::kBadLength;
    if (!whole || FrameClassifier::fixed_size(front.kind) != 0) break;
    accumulator_.remove_prefix(front.size);
    dropped += front.size;
    ++frames;
  }
  if (dropped > 0) {
    logger_.warning(fmt::format("dropped {} bytes ({} frames) that came before the link header",
                                dropped, frames));
  }
  return header;
}

std::optional<IncomingMessage> TimingStreamDecoder::decode_chain() {
  const std::array<FrameParser*, 7> chain{
      &status_parser_,      &definition_parser_,    &rows_parser_,       &value_list_parser_,
      &record_list_parser_, &record_update_parser_, &detail_list_parser_};
  for (FrameParser* parser : chain) {
    if (auto message = parser->parse(accumulator_)) return message;
  }
  return std::nullopt;
}

std::optional<IncomingMessage> TimingStreamDecoder::resynchronise() {
  const auto at = resync_search_.find(accumulator_);
  if (!at) return std::nullopt;
  // The marker is followed by one byte of its own; until that byte is here, nothing goes.
  const std::size_t through = *at + resync_search_.pattern().size() + 1;
  if (through > accumulator_.size()) return std::nullopt;
  accumulator_.remove_prefix(through);
  logger_.error(fmt::format("dropped {} bytes up to a resynchronisation marker", through));
  return IncomingMessage(
      LinkErrorEvent(LinkErrorEvent::kResyncCode, std::string(kResyncText), false, true));
}

void TimingStreamDecoder::write(LinkOutput& output,
                                const std::shared_ptr<const OutgoingMessage>& message) {
  if (auto tracked = std::dynamic_pointer_cast<const SentMessage>(message)) {
    if (remember_sent_message(std::move(tracked)) && logger_.debug()) {
      logger_.debug(
          fmt::format("the map of sent messages is full ({})", sent_messages_.capacity()));
    }
  }
  const std::vector<std::uint8_t> bytes = message->encode();
  traffic_.log_direction(TrafficDirection::kSent, bytes);
  output.write_all(bytes);
}

std::shared_ptr<const SentMessage> TimingStreamDecoder::find_sent_message(
    const std::string& key) const {
  return sent_messages_.find_sent_message(key);
}

bool TimingStreamDecoder::remember_sent_message(std::shared_ptr<const SentMessage> message) {
  return sent_messages_.remember(std::move(message));
}

void TimingStreamDecoder::set_local_identity(const LocalIdentity& identity) {
  std::lock_guard lock(identity_mutex_);
  new_identity_ = identity;
  identity_changed_.store(true);
}

void TimingStreamDecoder::apply_identity() {
  if (!identity_changed_.load()) return;
  std::optional<LocalIdentity> identity;
  {
    std::lock_guard lock(identity_mutex_);
    identity.swap(new_identity_);
    identity_changed_.store(false);
  }
  if (!identity) return;
  const std::array<FrameParser*, 8> parsers{
      &status_parser_,     &notice_parser_,      &definition_parser_,    &rows_parser_,
      &value_list_parser_, &record_list_parser_, &record_update_parser_, &detail_list_parser_};
  for (FrameParser* parser : parsers) parser->set_local_identity(*identity);
  classifier_.emplace(*identity);
}

void TimingStreamDecoder::set_protocol_mode(ProtocolMode mode) { mode_.store(mode); }

}  // namespace pacenet::timing
