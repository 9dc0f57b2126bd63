#pragma once
// BeaconFrameParser: the status frame, type 0x03, flags 0x00, destination tag 0x38 0x00, found
// and cut by FrameEnvelope's rule (one block). The sender's version is read from header bytes
// 30..33 and logged once per parser (so once per connection). Payload, after the 63-byte header,
// five groups read one after the other ("text" is an int32 length and that many bytes; counts
// of 0 or less are empty lists):
//
//   int32 (dropped)
//   1. three lists, each: int32 count, that many pairs {text key; text value}, 11 bytes
//      skipped. first_group.entries["entry.<n>"] holds pair n (n counts on across the three
//      lists); device_properties[key] = value.
//   2. int32 count, that many channels: int32 number; 1 skipped; uint8 state; text name;
//      17 skipped; int32 value; 25 skipped; text detail.
//      channel_properties["channel.<number>.state" / ".name" / ".value" / ".detail"].
//   3. int32 count, that many 128-byte unit blocks, by offset: 0 int32 id; 4 uint8 kind;
//      5 uint8 state; 6 uint16 port; 8 int64 time (0x7FFFFFFFFFFFFFFF: no ".time" key);
//      16..47 name, up to the first zero byte.
//      unit_properties["unit.<id>.kind" / ".state" / ".port" / ".time" / ".name"].
//   4. int32 mode; text name; 10 skipped; uint16 port; uint8 level; 12 skipped; text location;
//      int32 flags. system_properties["system.mode" / ".name" / ".port" / ".level" /
//      ".location" / ".flags"].
//   5. int32 count, that many 128-byte slot blocks, by offset: 0 uint16 slot; 2 uint8 state;
//      4 int32 value; 8 int64 time (as in group 3); 16 text label (within the block).
//      slot_properties["slot.<slot>.state" / ".value" / ".time" / ".label"].
//
// Numbers are stored as int64, texts as text. A later entry with the same key replaces an
// earlier one. first_group.created_at_ms is read from the clock when the frame is decoded; after
// share_clock_reading() the frames decoded until its next call share the first one's reading.
//
// Failures: FrameFormatException (kBadLength, kShortPayload, kBadCount) after the cut.
// Thread-safety: one thread at a time; the clock must outlive the parser.

#include <cstddef>
#include <optional>

#include "runtime/clock.h"
#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"
#include "timing/frames/status_message.h"
#include "timing/model/link_kind.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class BeaconFrameParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFrameType = 0x03;
  static constexpr std::size_t kBlockSize = 128;
  static constexpr std::size_t kFirstGroupLists = 3;

  // `link_kind` is the kind of the link whose frames this parser reads.
  BeaconFrameParser(Charset charset, LinkKind link_kind,
                    runtime::Clock& clock = runtime::SystemClock::instance());

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

  // The frames decoded from now until the next call take one clock reading, made when the first
  // of them is decoded: a decoder calls it per read, as the frames of one read arrived together.
  void share_clock_reading() { clock_reading_ = ClockReading::kShareNext; }

 private:
  enum class ClockReading : std::uint8_t { kPerFrame, kShareNext, kShared };
  std::int64_t created_at_ms();

  StatusMessage decode(std::span<const std::uint8_t> frame);
  // REQUIRES: `message` is default-constructed.
  void decode_into(std::span<const std::uint8_t> frame, StatusMessage& message);

  Charset charset_;
  LinkKind link_kind_;
  runtime::Clock& clock_;
  Poco::Logger& logger_;
  std::optional<BlockSearch> search_;
  bool version_logged_ = false;
  ClockReading clock_reading_ = ClockReading::kPerFrame;
  std::int64_t shared_reading_ms_ = 0;
};

}  // namespace pacenet::timing
