#include "timing/frames/detail_list_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"

namespace pacenet::timing {
namespace {

// id, state, code and the two text lengths.
constexpr std::size_t kMinFieldsSize = 4 + 1 + 2 + 4 + 4;

void read_fields(PayloadReader& reader, DetailFields& fields) {
  fields.id = reader.read_i32();
  fields.state = reader.read_i8();
  fields.code = reader.read_i16();
  reader.read_text_to(fields.name);
  reader.read_text_to(fields.value);
}

}  // namespace

DetailListParser::DetailListParser(Charset charset)
    : charset_(std::move(charset)), logger_(runtime::get_logger("timing.frame.detail_list")) {}

void DetailListParser::set_local_identity(const LocalIdentity& identity) {
  searches_.emplace(std::array<BlockSearch, 2>{
      BlockSearch(AddressBlock(kFirstFrameType, 0x00, AddressBlock::kRelayTag, identity)),
      BlockSearch(AddressBlock(kSecondFrameType, 0x00, AddressBlock::kRelayTag, identity)),
  });
}

std::optional<IncomingMessage> DetailListParser::parse(ByteAccumulator& accumulator) {
  if (!searches_) return std::nullopt;
  const auto match = FrameEnvelope::locate_first_present(accumulator, *searches_);
  if (match.state == FrameMatch::State::kIncomplete && logger_.debug()) {
    logger_.debug(fmt::format("Detail list frame 0x{:02X} at {} is not complete yet",
                              match.frame_type, match.start));
  }
  auto message = FrameEnvelope::take(
      accumulator, match, [this](std::span<const std::uint8_t> frame) { return decode(frame); });
  if (!message) return std::nullopt;
  return IncomingMessage(std::move(*message));
}

IncomingMessage DetailListParser::read_frame(std::span<const std::uint8_t> frame) {
  return IncomingMessage(
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); }));
}

DetailListMessage DetailListParser::decode(std::span<const std::uint8_t> frame) const {
  const std::uint8_t type = frame[0];
  if (logger_.debug()) {
    logger_.debug(fmt::format("Detail list frame 0x{:02X}, {} payload bytes", type,
                              frame.size() - FrameEnvelope::kHeaderSize));
  }
  PayloadReader reader(frame.subspan(FrameEnvelope::kHeaderSize), type, FrameEnvelope::kHeaderSize,
                       charset_);
  DetailListMessage message;
  message.kind = type == kFirstFrameType ? DetailListKind::kFirst : DetailListKind::kSecond;
  message.record_number = reader.read_i32();
  const std::size_t count = reader.read_count(kMinFieldsSize + 4);
  message.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    DetailListEntry& entry = message.entries.emplace_back();
    read_fields(reader, entry.fields);
    const std::size_t sub_count = reader.read_count(kMinFieldsSize);
    entry.sub_entries.reserve(sub_count);
    for (std::size_t j = 0; j < sub_count; ++j)
      read_fields(reader, entry.sub_entries.emplace_back());
  }
  message.texts.resize(kTrailingTexts);
  for (std::string& text : message.texts) reader.read_text_to(text);
  return message;
}

}  // namespace pacenet::timing
