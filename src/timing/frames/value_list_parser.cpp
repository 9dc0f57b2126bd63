#include "timing/frames/value_list_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kMinItemSize = 4 + 8 + 4;

}  // namespace

ValueListParser::ValueListParser(Charset charset)
    : charset_(std::move(charset)), logger_(runtime::get_logger("timing.frame.value_list")) {}

void ValueListParser::set_local_identity(const LocalIdentity& identity) {
  search_.emplace(AddressBlock(kFrameType, 0x00, AddressBlock::kNoTag, identity));
}

std::optional<IncomingMessage> ValueListParser::parse(ByteAccumulator& accumulator) {
  return FrameEnvelope::take_single<IncomingMessage>(
      accumulator, search_, [this](std::span<const std::uint8_t> frame) { return decode(frame); });
}

IncomingMessage ValueListParser::read_frame(std::span<const std::uint8_t> frame) {
  return IncomingMessage(
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); }));
}

ValueListMessage ValueListParser::decode(std::span<const std::uint8_t> frame) const {
  PayloadReader reader(frame.subspan(FrameEnvelope::kHeaderSize), kFrameType,
                       FrameEnvelope::kHeaderSize, charset_);
  ValueListMessage message;
  message.record_id = reader.read_i64();
  message.kind_code = reader.read_i32();
  reader.read_text_to(message.name);
  const std::size_t count = reader.read_count(kMinItemSize);
  message.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ValueListItem& item = message.items.emplace_back();
    item.number = reader.read_i32();
    item.time = reader.read_optional_i64();
    reader.read_text_to(item.label);
  }
  if (logger_.debug()) {
    logger_.debug(
        fmt::format("Value list {} with {} items", message.record_id, message.items.size()));
  }
  return message;
}

}  // namespace pacenet::timing
