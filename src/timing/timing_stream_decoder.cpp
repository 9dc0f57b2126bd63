#include "timing/timing_stream_decoder.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <array>
#include <exception>

#include "runtime/logging.h"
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
  if (pending_ && !accumulator_.empty()) {
    // A frame may wait behind the last one returned: hand it out before blocking on the input.
    pending_ = false;
    Decoded decoded;
    try {
      decoded = decode();
    } catch (...) {
      pending_ = !accumulator_.empty();  // the failed frame was cut; more may follow it
      throw;
    }
    if (decoded.message) {
      pending_ = decoded.consumed && !accumulator_.empty();
      return std::move(decoded.message);
    }
  }
  pending_ = false;

  const std::size_t count = input.read_some(read_buffer_);
  if (count == 0) {
    logger_.error("the link delivered no bytes");
  } else {
    accumulator_.write(std::span<const std::uint8_t>(read_buffer_).first(count));
    if (logger_.debug()) logger_.debug(fmt::format("received {} bytes", count));
  }
  if (accumulator_.empty()) return std::nullopt;
  traffic_.log_direction(TrafficDirection::kReceived, accumulator_.view());
  reorder_burst(count);

  Decoded decoded;
  try {
    decoded = decode();
  } catch (...) {
    enforce_limit();
    pending_ = !accumulator_.empty();
    throw;
  }
  enforce_limit();
  pending_ = decoded.message && decoded.consumed && !accumulator_.empty();
  return std::move(decoded.message);
}

void TimingStreamDecoder::reorder_burst(std::size_t appended) {
  // Only where the new bytes outweigh those left from before, so that the look costs no more than
  // the bytes received; a frame that arrives in many pieces is left to the searches alone.
  if (!settings_.reorder_bursts || !burst_order_ || appended * 2 < accumulator_.size() ||
      decoder_mode_for(mode_.load()) != DecoderMode::kGeneral) {
    return;
  }
  if (auto ordered = burst_order_->reorder(accumulator_.view())) {
    accumulator_.reset();
    accumulator_.write(*ordered);
  }
}

void TimingStreamDecoder::enforce_limit() {
  if (accumulator_.size() <= settings_.max_buffered_bytes) return;
  logger_.warning(fmt::format("{} undecoded bytes exceed the limit of {}; they are dropped",
                              accumulator_.size(), settings_.max_buffered_bytes));
  accumulator_.reset();
}

TimingStreamDecoder::Decoded TimingStreamDecoder::decode() {
  const std::size_t before = accumulator_.size();
  const std::uint64_t epoch = accumulator_.removal_epoch();
  Decoded decoded;
  try {
    switch (decoder_mode_for(mode_.load())) {
      case DecoderMode::kHeader:
        decoded.message = mode_parser_.parse_header(accumulator_);
        // The header's handler moves the session on; taking that step here, on the reader,
        // means that bytes behind the header are already read in the next mode.
        if (decoded.message) set_protocol_mode(ProtocolMode::kAwaitMarker);
        break;
      case DecoderMode::kMarker:
        decoded.message = mode_parser_.parse_marker(accumulator_);
        if (decoded.message && std::holds_alternative<LinkMarkerMessage>(*decoded.message)) {
          set_protocol_mode(ProtocolMode::kGeneral);
        }
        break;
      case DecoderMode::kGeneral:
        decoded.message = decode_general();
        break;
    }
  } catch (const LinkException&) {
    throw;
  } catch (const std::exception& e) {
    throw LinkStreamException(e.what(), std::current_exception());
  }
  decoded.consumed = accumulator_.size() != before || accumulator_.removal_epoch() != epoch;
  return decoded;
}

std::optional<IncomingMessage> TimingStreamDecoder::decode_general() {
  const std::array<FrameParser*, 7> chain{
      &status_parser_,      &definition_parser_,    &rows_parser_,       &value_list_parser_,
      &record_list_parser_, &record_update_parser_, &detail_list_parser_};
  for (FrameParser* parser : chain) {
    if (auto message = parser->parse(accumulator_)) return message;
  }
  if (auto message = notice_parser_.parse(accumulator_)) return message;
  return resynchronise();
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
  burst_order_.emplace(*identity, charset_.encode(kResyncMarker));
}

void TimingStreamDecoder::set_protocol_mode(ProtocolMode mode) { mode_.store(mode); }

}  // namespace pacenet::timing
