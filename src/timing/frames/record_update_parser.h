#pragma once
// RecordUpdateParser: record-update frames, types 0x51 and 0x52, flags 0x00, with the 18-byte
// address block (the source tag 0x00 0x00 0x05 0x00 at header offsets 14..17 must match too).
// The 0x51 block is looked for first and the 0x52 block only when 0x51 does not occur at all
// (FrameEnvelope::locate_first_present); the frame is cut by FrameEnvelope's rule. Payload, after
// the 63-byte header:
//
//   int64 record id; int32 number; int16 state code; int64 time (0x7FFFFFFFFFFFFFFF = none);
//   text.
//
// Failures: FrameFormatException (kBadLength, kShortPayload) after the cut.
// Thread-safety: one thread at a time.

#include <array>
#include <optional>

#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"
#include "timing/frames/record_update_message.h"

namespace pacenet::timing {

class RecordUpdateParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFirstFrameType = 0x51;
  static constexpr std::uint8_t kSecondFrameType = 0x52;

  explicit RecordUpdateParser(Charset charset);

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  RecordUpdateMessage decode(std::span<const std::uint8_t> frame) const;

  Charset charset_;
  std::optional<std::array<BlockSearch, 2>> searches_;
};

}  // namespace pacenet::timing
