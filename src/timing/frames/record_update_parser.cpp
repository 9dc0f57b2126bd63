#include "timing/frames/record_update_parser.h"

#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"

namespace pacenet::timing {

RecordUpdateParser::RecordUpdateParser(Charset charset) : charset_(std::move(charset)) {}

void RecordUpdateParser::set_local_identity(const LocalIdentity& identity) {
  searches_.emplace(std::array<BlockSearch, 2>{
      BlockSearch(
          AddressBlock::with_source_tag(kFirstFrameType, 0x00, AddressBlock::kRelayTag, identity)),
      BlockSearch(
          AddressBlock::with_source_tag(kSecondFrameType, 0x00, AddressBlock::kRelayTag, identity)),
  });
}

std::optional<IncomingMessage> RecordUpdateParser::parse(ByteAccumulator& accumulator) {
  if (!searches_) return std::nullopt;
  const auto match = FrameEnvelope::locate_first_present(accumulator, *searches_);
  auto message = FrameEnvelope::take(
      accumulator, match, [this](std::span<const std::uint8_t> frame) { return decode(frame); });
  if (!message) return std::nullopt;
  return IncomingMessage(std::move(*message));
}

IncomingMessage RecordUpdateParser::read_frame(std::span<const std::uint8_t> frame) {
  return IncomingMessage(
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); }));
}

RecordUpdateMessage RecordUpdateParser::decode(std::span<const std::uint8_t> frame) const {
  const std::uint8_t type = frame[0];
  PayloadReader reader(frame.subspan(FrameEnvelope::kHeaderSize), type, FrameEnvelope::kHeaderSize,
                       charset_);
  RecordUpdateMessage message;
  message.kind = type == kFirstFrameType ? RecordUpdateKind::kFirst : RecordUpdateKind::kSecond;
  message.record_id = reader.read_i64();
  message.number = reader.read_i32();
  message.state_code = reader.read_i16();
  message.time = reader.read_optional_i64();
  reader.read_text_to(message.text);
  return message;
}

}  // namespace pacenet::timing
