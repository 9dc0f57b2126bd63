#include "timing/beacon_frame_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "runtime/logging.h"
#include "timing/frame_envelope.h"
#include "timing/payload_reader.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kMinPairSize = 4 + 4;
constexpr std::size_t kMinChannelSize = 4 + 1 + 1 + 4 + 17 + 4 + 25 + 4;
constexpr std::size_t kNameOffset = 16;
constexpr std::size_t kNameSize = 32;

void read_first_group(PayloadReader& reader, StatusMessage& message) {
  std::size_t index = 0;
  for (std::size_t list = 0; list < BeaconFrameParser::kFirstGroupLists; ++list) {
    const std::size_t count = reader.read_count(kMinPairSize);
    for (std::size_t i = 0; i < count; ++i, ++index) {
      StatusPair pair;
      pair.key = reader.read_text();
      pair.value = reader.read_text();
      message.device_properties.insert_or_assign(pair.key, pair.value);
      message.first_group.entries.insert_or_assign("entry." + std::to_string(index),
                                                   std::move(pair));
    }
    reader.skip(11);
  }
}

void read_channels(PayloadReader& reader, PropertyMap& out) {
  const std::size_t count = reader.read_count(kMinChannelSize);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t number = reader.read_i32();
    reader.skip(1);
    const std::int64_t state = reader.read_u8();
    std::string name = reader.read_text();
    reader.skip(17);
    const std::int64_t value = reader.read_i32();
    reader.skip(25);
    std::string detail = reader.read_text();
    const std::string key = fmt::format("channel.{}.", number);
    out.insert_or_assign(key + "state", state);
    out.insert_or_assign(key + "name", std::move(name));
    out.insert_or_assign(key + "value", value);
    out.insert_or_assign(key + "detail", std::move(detail));
  }
}

void read_units(PayloadReader& reader, std::uint8_t type, const Charset& charset,
                PropertyMap& out) {
  const std::size_t count = reader.read_count(BeaconFrameParser::kBlockSize);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = reader.frame_offset();
    const auto block = reader.read_bytes(BeaconFrameParser::kBlockSize);
    PayloadReader fields(block, type, offset, charset);
    const std::int32_t id = fields.read_i32();
    const std::string key = fmt::format("unit.{}.", id);
    out.insert_or_assign(key + "kind", std::int64_t{fields.read_u8()});
    out.insert_or_assign(key + "state", std::int64_t{fields.read_u8()});
    out.insert_or_assign(key + "port", std::int64_t{fields.read_u16()});
    if (const auto time = fields.read_optional_i64()) out.insert_or_assign(key + "time", *time);
    const auto name = block.subspan(kNameOffset, kNameSize);
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    out.insert_or_assign(key + "name", charset.decode(name.first(end - name.begin())));
  }
}

void read_system(PayloadReader& reader, PropertyMap& out) {
  out.insert_or_assign("system.mode", std::int64_t{reader.read_i32()});
  out.insert_or_assign("system.name", reader.read_text());
  reader.skip(10);
  out.insert_or_assign("system.port", std::int64_t{reader.read_u16()});
  out.insert_or_assign("system.level", std::int64_t{reader.read_u8()});
  reader.skip(12);
  out.insert_or_assign("system.location", reader.read_text());
  out.insert_or_assign("system.flags", std::int64_t{reader.read_i32()});
}

void read_slots(PayloadReader& reader, std::uint8_t type, const Charset& charset,
                PropertyMap& out) {
  const std::size_t count = reader.read_count(BeaconFrameParser::kBlockSize);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = reader.frame_offset();
    PayloadReader fields(reader.read_bytes(BeaconFrameParser::kBlockSize), type, offset, charset);
    const std::uint16_t slot = fields.read_u16();
    const std::string key = fmt::format("slot.{}.", slot);
    out.insert_or_assign(key + "state", std::int64_t{fields.read_u8()});
    fields.skip(1);
    out.insert_or_assign(key + "value", std::int64_t{fields.read_i32()});
    if (const auto time = fields.read_optional_i64()) out.insert_or_assign(key + "time", *time);
    out.insert_or_assign(key + "label", fields.read_text());
  }
}

}  // namespace

BeaconFrameParser::BeaconFrameParser(Charset charset, LinkKind link_kind, runtime::Clock& clock)
    : charset_(std::move(charset)),
      link_kind_(link_kind),
      clock_(clock),
      logger_(runtime::get_logger("timing.frame.status")) {}

void BeaconFrameParser::set_local_identity(const LocalIdentity& identity) {
  search_.emplace(AddressBlock(kFrameType, 0x00, AddressBlock::kRelayTag, identity));
}

std::optional<IncomingMessage> BeaconFrameParser::parse(ByteAccumulator& accumulator) {
  return FrameEnvelope::take_single<IncomingMessage>(
      accumulator, search_, [this](std::span<const std::uint8_t> frame) { return decode(frame); });
}

IncomingMessage BeaconFrameParser::read_frame(std::span<const std::uint8_t> frame) {
  return IncomingMessage(
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); }));
}

StatusMessage BeaconFrameParser::decode(std::span<const std::uint8_t> frame) {
  StatusMessage message;
  message.link_kind = link_kind_;
  const auto version = frame.subspan(FrameEnvelope::kVersionOffset, 4);
  message.version = DottedVersion{version[0], version[1], version[2], version[3]};
  if (!version_logged_) {
    version_logged_ = true;
    logger_.information(fmt::format("Timing system version {}", message.version.to_string()));
  }

  PayloadReader reader(frame.subspan(FrameEnvelope::kHeaderSize), kFrameType,
                       FrameEnvelope::kHeaderSize, charset_);
  reader.skip(4);
  message.first_group.created_at_ms = clock_.now_utc_ms();
  read_first_group(reader, message);
  read_channels(reader, message.channel_properties);
  read_units(reader, kFrameType, charset_, message.unit_properties);
  read_system(reader, message.system_properties);
  read_slots(reader, kFrameType, charset_, message.slot_properties);
  return message;
}

}  // namespace pacenet::timing
