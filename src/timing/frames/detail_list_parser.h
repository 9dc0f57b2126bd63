#pragma once
// DetailListParser: detail-list frames, types 0x53 and 0x56, flags 0x00, destination tag
// 0x38 0x00. The 0x53 block is looked for first and the 0x56 block only when 0x53 does not occur
// at all (FrameEnvelope::locate_first_present); the frame is cut by FrameEnvelope's rule.
// Payload, after the 63-byte header:
//
//   int32 record number;
//   int32 count n, then n entries: the fields, then int32 count m and m sub-entries of the
//   fields alone (sub-entries have no list of their own);
//   kTrailingTexts texts.
//
// The fields (DetailFields): int32 id; int8 state; int16 code; text name; text value.
//
// Failures: FrameFormatException (kBadLength, kShortPayload, kBadCount) after the cut.
// Thread-safety: one thread at a time.

#include <array>
#include <cstddef>
#include <optional>

#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/detail_list_message.h"
#include "timing/frames/frame_parser.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class DetailListParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFirstFrameType = 0x53;
  static constexpr std::uint8_t kSecondFrameType = 0x56;
  static constexpr std::size_t kTrailingTexts = 3;

  explicit DetailListParser(Charset charset);

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  DetailListMessage decode(std::span<const std::uint8_t> frame) const;

  Charset charset_;
  Poco::Logger& logger_;
  std::optional<std::array<BlockSearch, 2>> searches_;
};

}  // namespace pacenet::timing
