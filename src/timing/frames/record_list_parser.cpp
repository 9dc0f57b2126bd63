#include "timing/frames/record_list_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"
#include "timing/model/record_mapper.h"

namespace pacenet::timing {

RecordListParser::RecordListParser(Charset charset)
    : charset_(std::move(charset)), logger_(runtime::get_logger("timing.frame.record_list")) {}

void RecordListParser::set_local_identity(const LocalIdentity& identity) {
  search_.emplace(AddressBlock(kFrameType, 0x80, AddressBlock::kRelayTag, identity));
}

std::optional<IncomingMessage> RecordListParser::parse(ByteAccumulator& accumulator) {
  return FrameEnvelope::take_single<IncomingMessage>(
      accumulator, search_, [this](std::span<const std::uint8_t> frame) { return decode(frame); });
}

IncomingMessage RecordListParser::read_frame(std::span<const std::uint8_t> frame) {
  return IncomingMessage(
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); }));
}

RecordListMessage RecordListParser::decode(std::span<const std::uint8_t> frame) const {
  PayloadReader reader(frame.subspan(FrameEnvelope::kHeaderSize), kFrameType,
                       FrameEnvelope::kHeaderSize, charset_);
  RecordListMessage message;
  message.group_id = reader.read_i32();
  const std::size_t count = reader.read_count(kRecordSize);
  message.records.reserve(count);
  // Steps over `count` bytes and gives the reader for the field behind them.
  const auto after = [&reader](std::size_t count) -> PayloadReader& {
    reader.skip(count);
    return reader;
  };
  for (std::size_t i = 0; i < count; ++i) {
    // Every field named, in layout order (a braced list is read left to right), so the entry is
    // built without being cleared first.
    const RecordFrameEntry entry{
        .group_id = message.group_id,
        .first_number = reader.read_u32(),
        .second_number = after(4).read_u32(),
        .status_code = after(2 + 4).read_i8(),
        .flags_word = after(1).read_i16(),
        .channel_code = after(1).read_i8(),
        .first_extra = after(1).read_i16(),
        .second_extra = reader.read_i16(),
        .first_time = reader.read_optional_i64(),
        .second_time = reader.read_optional_i64(),
        .third_time = reader.read_optional_i64(),
        .fourth_value = reader.read_optional_i64(),
        .fifth_value = reader.read_optional_i64(),
        .trailing_first = after(20).read_i16(),
        .trailing_second = reader.read_i16(),
        .trailing_third = reader.read_i8(),
    };
    const auto kind = RecordMapper::kind_from_flags(entry.flags_word);
    if (kind == RecordKindD::kD0 || kind == RecordKindD::kD1) {
      message.records.push_back(entry);
    } else if (logger_.debug()) {
      logger_.debug(fmt::format("Record {} of group {} dropped: flags word {}", entry.first_number,
                                entry.group_id, entry.flags_word));
    }
  }
  return message;
}

}  // namespace pacenet::timing
