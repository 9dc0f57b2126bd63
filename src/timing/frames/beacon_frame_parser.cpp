#include "timing/frames/beacon_frame_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kMinPairSize = 4 + 4;
constexpr std::size_t kMinChannelSize = 4 + 1 + 1 + 4 + 17 + 4 + 25 + 4;
constexpr std::size_t kNameOffset = 16;
constexpr std::size_t kNameSize = 32;

using Entries = std::vector<PropertyMap::value_type>;

void read_first_group(PayloadReader& reader, StatusMessage& message) {
  // The three lists' pairs, filled in place; room for a few at once, as devices send a few.
  constexpr std::size_t kFewPairs = 8;
  std::vector<FlatStringMap<StatusPair>::value_type> pairs;
  Entries device;
  for (std::size_t list = 0; list < BeaconFrameParser::kFirstGroupLists; ++list) {
    const std::size_t count = reader.read_count(kMinPairSize);
    if (count > 0 && pairs.empty()) {
      pairs.reserve(std::max(count, kFewPairs));
      device.reserve(std::max(count, kFewPairs));
    }
    for (std::size_t i = 0; i < count; ++i) {
      auto& [entry_key, pair] = pairs.emplace_back();
      reader.read_text_to(pair.key);
      reader.read_text_to(pair.value);
      std::array<char, 32> name{'e', 'n', 't', 'r', 'y', '.'};
      const auto end = std::to_chars(name.data() + 6, name.data() + name.size(), pairs.size() - 1);
      entry_key.assign(name.data(), end.ptr);
      // A key seen before takes the later value here, so that a few pairs need no sort that
      // drops copies; many are left to the map.
      const auto seen = device.size() > kFewPairs
                            ? device.end()
                            : std::find_if(device.begin(), device.end(),
                                           [&key = pair.key](const PropertyMap::value_type& e) {
                                             return e.first == key;
                                           });
      if (seen != device.end()) {
        seen->second = pair.value;
      } else {
        device.emplace_back(pair.key, pair.value);
      }
    }
    reader.skip(11);
  }
  message.device_properties = PropertyMap(std::move(device));
  message.first_group.entries = FlatStringMap<StatusPair>(std::move(pairs));
}

void read_channels(PayloadReader& reader, PropertyMap& out) {
  const std::size_t count = reader.read_count(kMinChannelSize);
  if (count == 0) return;
  Entries entries;
  entries.reserve(4 * count);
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
    entries.emplace_back(key + "state", state);
    entries.emplace_back(key + "name", std::move(name));
    entries.emplace_back(key + "value", value);
    entries.emplace_back(key + "detail", std::move(detail));
  }
  out = PropertyMap(std::move(entries));
}

void read_units(PayloadReader& reader, std::uint8_t type, const Charset& charset,
                PropertyMap& out) {
  const std::size_t count = reader.read_count(BeaconFrameParser::kBlockSize);
  if (count == 0) return;
  Entries entries;
  entries.reserve(5 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = reader.frame_offset();
    const auto block = reader.read_bytes(BeaconFrameParser::kBlockSize);
    PayloadReader fields(block, type, offset, charset);
    const std::int32_t id = fields.read_i32();
    const std::string key = fmt::format("unit.{}.", id);
    entries.emplace_back(key + "kind", std::int64_t{fields.read_u8()});
    entries.emplace_back(key + "state", std::int64_t{fields.read_u8()});
    entries.emplace_back(key + "port", std::int64_t{fields.read_u16()});
    if (const auto time = fields.read_optional_i64()) entries.emplace_back(key + "time", *time);
    const auto name = block.subspan(kNameOffset, kNameSize);
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    entries.emplace_back(key + "name", charset.decode(name.first(end - name.begin())));
  }
  out = PropertyMap(std::move(entries));
}

void read_system(PayloadReader& reader, PropertyMap& out) {
  const std::int64_t mode = reader.read_i32();
  std::string name = reader.read_text();
  reader.skip(10);
  const std::int64_t port = reader.read_u16();
  const std::int64_t level = reader.read_u8();
  reader.skip(12);
  std::string location = reader.read_text();
  const std::int64_t flags = reader.read_i32();
  // In key order, so the map takes them as they are.
  Entries entries;
  entries.reserve(6);
  entries.emplace_back("system.flags", flags);
  entries.emplace_back("system.level", level);
  entries.emplace_back("system.location", std::move(location));
  entries.emplace_back("system.mode", mode);
  entries.emplace_back("system.name", std::move(name));
  entries.emplace_back("system.port", port);
  out = PropertyMap(std::move(entries));
}

void read_slots(PayloadReader& reader, std::uint8_t type, const Charset& charset,
                PropertyMap& out) {
  const std::size_t count = reader.read_count(BeaconFrameParser::kBlockSize);
  if (count == 0) return;
  Entries entries;
  entries.reserve(4 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = reader.frame_offset();
    PayloadReader fields(reader.read_bytes(BeaconFrameParser::kBlockSize), type, offset, charset);
    const std::uint16_t slot = fields.read_u16();
    const std::string key = fmt::format("slot.{}.", slot);
    entries.emplace_back(key + "state", std::int64_t{fields.read_u8()});
    fields.skip(1);
    entries.emplace_back(key + "value", std::int64_t{fields.read_i32()});
    if (const auto time = fields.read_optional_i64()) entries.emplace_back(key + "time", *time);
    entries.emplace_back(key + "label", fields.read_text());
  }
  out = PropertyMap(std::move(entries));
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
  // Filled where it is handed out: a status message is large to move.
  IncomingMessage message(std::in_place_type<StatusMessage>);
  FrameEnvelope::read(frame, [&](std::span<const std::uint8_t> f) {
    decode_into(f, std::get<StatusMessage>(message));
  });
  return message;
}

std::int64_t BeaconFrameParser::created_at_ms() {
  switch (clock_reading_) {
    case ClockReading::kPerFrame:
      break;
    case ClockReading::kShareNext:
      shared_reading_ms_ = clock_.now_utc_ms();
      clock_reading_ = ClockReading::kShared;
      [[fallthrough]];
    case ClockReading::kShared:
      return shared_reading_ms_;
  }
  return clock_.now_utc_ms();
}

StatusMessage BeaconFrameParser::decode(std::span<const std::uint8_t> frame) {
  StatusMessage message;
  decode_into(frame, message);
  return message;
}

void BeaconFrameParser::decode_into(std::span<const std::uint8_t> frame, StatusMessage& message) {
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
  message.first_group.created_at_ms = created_at_ms();
  read_first_group(reader, message);
  read_channels(reader, message.channel_properties);
  read_units(reader, kFrameType, charset_, message.unit_properties);
  read_system(reader, message.system_properties);
  read_slots(reader, kFrameType, charset_, message.slot_properties);
}

}  // namespace pacenet::timing
