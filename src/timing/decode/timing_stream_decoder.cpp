#include "timing/decode/timing_stream_decoder.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "runtime/logging.h"
#include "timing/bytes/byte_position_map.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/link_stream_exception.h"
#include "timing/decode/record_codec_util.h"
#include "timing/frames/sent_message.h"

namespace pacenet::timing {

TimingStreamDecoder::TimingStreamDecoder(LinkKind owner, TimingStreamDecoderSettings settings,
                                         runtime::Clock& clock)
    : logger_(runtime::get_logger(kLoggerName)),
      owner_(owner),
      settings_(settings),
      charset_(settings.charset ? *settings.charset : RecordCodecUtil::current()),
      sent_messages_(settings.sent_message_capacity),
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
  // Messages of the last read are handed out before the input is read again.
  if (pending()) return hand_out();
  apply_identity();

  if (!read_buffer_) {
    read_buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(settings_.read_buffer_size);
  }
  std::size_t count = 0;
  try {
    count =
        input.read_some(std::span<std::uint8_t>(read_buffer_.get(), settings_.read_buffer_size));
  } catch (const LinkIoException& e) {
    // A decoder serves one connection: once it has ended the buffer goes back (nothing is
    // planned in it while the input is read).
    if (e.fault() == LinkIoFault::kEndOfStream || e.fault() == LinkIoFault::kSocket) {
      read_buffer_.reset();
    }
    throw;
  }
  const auto received = std::span<const std::uint8_t>(read_buffer_.get(), count);
  // The status frames of one read arrived together: one clock reading serves them all.
  status_parser_.share_clock_reading();
  if (count == 0) {
    logger_.error("the link delivered no bytes");
  } else if (logger_.debug()) {
    logger_.debug(fmt::format("received {} bytes", count));
  }
  if (accumulator_.empty()) {
    // Nothing left from before: the read is planned where it was read, and only the bytes that
    // stay are copied on.
    if (count == 0) return std::nullopt;
    traffic_.log_direction(TrafficDirection::kReceived, received);
    if (plan(received, count, true)) return pending() ? hand_out() : std::nullopt;
    accumulator_.write(received);
  } else {
    accumulator_.write(received);
    traffic_.log_direction(TrafficDirection::kReceived, accumulator_.view());
    if (plan(accumulator_.view(), count, false)) return pending() ? hand_out() : std::nullopt;
  }
  decode_read();
  if (!pending()) return std::nullopt;
  return hand_out();
}

std::optional<IncomingMessage> TimingStreamDecoder::hand_out() {
  if (planning_) return hand_out_planned();
  Ready& next = ready_[ready_head_++];
  const std::exception_ptr failure = std::move(next.failure);
  std::optional<IncomingMessage> message = std::move(next.message);
  if (ready_head_ == ready_.size()) {
    ready_.clear();
    ready_head_ = 0;
    // A burst of many messages must not pin its memory for the life of the link.
    if (ready_.capacity() > kRetainedMessages) ready_.shrink_to_fit();
  }
  if (failure) std::rethrow_exception(failure);
  return message;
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

bool TimingStreamDecoder::plan(std::span<const std::uint8_t> bytes, std::size_t appended,
                               bool in_read_buffer) {
  // Only where the new bytes are at least half the buffer, so that a pass over all of it costs
  // no more than the bytes received; a frame that arrives in many pieces is left to the chain's
  // searches, which look only at what is new.
  if (!settings_.plan_bursts || !settings_.arrival_order || !burst_plan_ ||
      decoder_mode_for(mode_.load()) != DecoderMode::kGeneral || appended * 2 < bytes.size() ||
      bytes.size() > settings_.max_buffered_bytes || !burst_plan_->plan(bytes)) {
    return false;
  }
  ++planned_reads_;
  planned_bytes_ = bytes;
  planned_in_read_buffer_ = in_read_buffer;
  planned_next_ = 0;
  planning_ = true;
  // The frames are read as they are handed out, in the order of arrival. Only the definitions
  // are read now, in the chain's order: their rows, which the chain reads after them, look the
  // definition up.
  ready_.clear();
  ready_head_ = 0;
  for (const PlannedStep& step : burst_plan_->steps()) {
    if (step.kind == PlannedStep::Kind::kFrame && step.frame_kind == FrameKind::kDefinition) {
      ready_.push_back(read_planned(step));
    }
  }
  if (burst_plan_->steps().empty()) finish_plan();
  return true;
}

TimingStreamDecoder::Ready TimingStreamDecoder::read_planned(const PlannedStep& step) {
  Ready out;
  out.arrival = step.start;
  const auto frame = planned_bytes_.subspan(step.start, step.size);
  switch (step.kind) {
    case PlannedStep::Kind::kFrame:
      try {
        out.message = parser_for(step.frame_kind).read_frame(frame);
      } catch (...) {
        out.failure = stream_failure(std::current_exception());
      }
      break;
    case PlannedStep::Kind::kNotice:
      out.message = notice_parser_.read_frame(frame);
      break;
    case PlannedStep::Kind::kResync:
      out.message = resync_event(step.size);
      break;
  }
  return out;
}

std::optional<IncomingMessage> TimingStreamDecoder::hand_out_planned() {
  const PlannedStep& step = burst_plan_->arrived(planned_next_++);
  const bool last = planned_next_ == burst_plan_->steps().size();
  if (step.kind != PlannedStep::Kind::kResync && step.frame_kind != FrameKind::kDefinition &&
      (!last || burst_plan_->kept().empty())) {
    // The usual step: read straight into the message handed out. The last one closes the plan
    // once it is read; with nothing to keep, closing cannot fail.
    struct CloseAfter {
      TimingStreamDecoder* decoder;
      ~CloseAfter() {
        if (decoder) decoder->finish_plan();
      }
    } close{last ? this : nullptr};
    try {
      // A notice's kind picks the notice parser.
      return parser_for(step.frame_kind).read_frame(planned_bytes_.subspan(step.start, step.size));
    } catch (...) {
      std::rethrow_exception(stream_failure(std::current_exception()));
    }
  }
  std::optional<IncomingMessage> message;
  std::exception_ptr failure;
  if (step.kind == PlannedStep::Kind::kFrame && step.frame_kind == FrameKind::kDefinition) {
    Ready& read = ready_[ready_head_++];  // the definitions arrive in the order they were read
    message = std::move(read.message);
    failure = std::move(read.failure);
  } else if (step.kind == PlannedStep::Kind::kFrame) {
    // Read straight into the message handed out.
    try {
      message.emplace(
          parser_for(step.frame_kind).read_frame(planned_bytes_.subspan(step.start, step.size)));
    } catch (...) {
      failure = stream_failure(std::current_exception());
    }
  } else {
    Ready read = read_planned(step);
    message = std::move(read.message);
  }
  if (last) finish_plan();
  if (failure) std::rethrow_exception(failure);
  return message;
}

void TimingStreamDecoder::release_read_buffer() {
  // A plan that still reads the buffer is closed first; its messages are not handed out.
  if (planning_ && planned_in_read_buffer_) finish_plan();
  read_buffer_.reset();
}

void TimingStreamDecoder::finish_plan() {
  // The one compaction of the read: what stays of it moves (or, from the read buffer, is copied)
  // once.
  if (planned_in_read_buffer_) {
    for (const ByteRange& range : burst_plan_->kept()) {
      accumulator_.write(planned_bytes_.subspan(range.start, range.end - range.start));
    }
  } else {
    accumulator_.retain(burst_plan_->kept());
  }
  ready_.clear();
  ready_head_ = 0;
  planned_bytes_ = {};
  planned_next_ = 0;
  planning_ = false;
  burst_plan_->release_large();
}

FrameParser& TimingStreamDecoder::parser_for(FrameKind kind) {
  switch (kind) {
    case FrameKind::kStatus:
      return status_parser_;
    case FrameKind::kDefinition:
      return definition_parser_;
    case FrameKind::kRows24:
    case FrameKind::kRows25:
    case FrameKind::kRows26:
    case FrameKind::kRows27:
      return rows_parser_;
    case FrameKind::kValueList:
      return value_list_parser_;
    case FrameKind::kRecordList:
      return record_list_parser_;
    case FrameKind::kUpdate51:
    case FrameKind::kUpdate52:
      return record_update_parser_;
    case FrameKind::kDetail53:
    case FrameKind::kDetail56:
      return detail_list_parser_;
    case FrameKind::kShortNotice:
    case FrameKind::kLongNotice:
      break;
  }
  return notice_parser_;
}

void TimingStreamDecoder::decode_read() {
  // Decodes until the bytes allow no more, as the chain would over successive calls, noting for
  // each message where its frame began among the bytes as they were when the read came in.
  BytePositionMap& positions = positions_;
  positions.reset(settings_.arrival_order ? accumulator_.size() : 0);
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
  } catch (...) {
    step.failure = stream_failure(std::current_exception());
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

std::exception_ptr TimingStreamDecoder::stream_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const LinkException&) {
    return failure;
  } catch (const std::exception& e) {
    return std::make_exception_ptr(LinkStreamException(e.what(), failure));
  }
}

IncomingMessage TimingStreamDecoder::resync_event(std::size_t dropped) {
  logger_.error(fmt::format("dropped {} bytes up to a resynchronisation marker", dropped));
  return IncomingMessage(
      LinkErrorEvent(LinkErrorEvent::kResyncCode, std::string(kResyncText), false, true));
}

std::optional<IncomingMessage> TimingStreamDecoder::resynchronise() {
  const auto at = resync_search_.find(accumulator_);
  if (!at) return std::nullopt;
  // The marker is followed by one byte of its own; until that byte is here, nothing goes.
  const std::size_t through = *at + resync_search_.pattern().size() + 1;
  if (through > accumulator_.size()) return std::nullopt;
  accumulator_.remove_prefix(through);
  return resync_event(through);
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
  burst_plan_.emplace(*classifier_, charset_.encode(kResyncMarker));
}

void TimingStreamDecoder::set_protocol_mode(ProtocolMode mode) { mode_.store(mode); }

}  // namespace pacenet::timing
