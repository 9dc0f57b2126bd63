#include "timing/record_list_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/frame_envelope.h"
#include "timing/payload_reader.h"
#include "timing/record_mapper.h"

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
  for (std::size_t i = 0; i < count; ++i) {
    // Read in place; the few dropped entries are taken back.
    RecordFrameEntry& entry = message.records.emplace_back();
    entry.group_id = message.group_id;
    entry.first_number = reader.read_u32();
    reader.skip(4);
    entry.second_number = reader.read_u32();
    reader.skip(2 + 4);
    entry.status_code = reader.read_i8();
    reader.skip(1);
    entry.flags_word = reader.read_i16();
    reader.skip(1);
    entry.channel_code = reader.read_i8();
    reader.skip(1);
    entry.first_extra = reader.read_i16();
    entry.second_extra = reader.read_i16();
    entry.first_time = reader.read_optional_i64();
    entry.second_time = reader.read_optional_i64();
    entry.third_time = reader.read_optional_i64();
    entry.fourth_value = reader.read_optional_i64();
    entry.fifth_value = reader.read_optional_i64();
    reader.skip(20);
    entry.trailing_first = reader.read_i16();
    entry.trailing_second = reader.read_i16();
    entry.trailing_third = reader.read_i8();
    const auto kind = RecordMapper::kind_from_flags(entry.flags_word);
    if (kind != RecordKindD::kD0 && kind != RecordKindD::kD1) {
      if (logger_.debug()) {
        logger_.debug(fmt::format("Record {} of group {} dropped: flags word {}",
                                  entry.first_number, entry.group_id, entry.flags_word));
      }
      message.records.pop_back();
    }
  }
  return message;
}

}  // namespace pacenet::timing
