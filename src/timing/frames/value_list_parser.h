#pragma once
// ValueListParser: value-list frames, type 0x3B, flags 0x00, destination tag 0x00 0x00, found and
// cut by FrameEnvelope's rule (one block). Payload, after the 63-byte header:
//
//   int64 record id; int32 kind code; text name;
//   int32 count n, then n items: int32 number; int64 time (0x7FFFFFFFFFFFFFFF = none);
//   text label.
//
// Failures: FrameFormatException (kBadLength, kShortPayload, kBadCount) after the cut.
// Thread-safety: one thread at a time.

#include <optional>

#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"
#include "timing/frames/value_list_message.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class ValueListParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFrameType = 0x3B;

  explicit ValueListParser(Charset charset);

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  ValueListMessage decode(std::span<const std::uint8_t> frame) const;

  Charset charset_;
  Poco::Logger& logger_;
  std::optional<BlockSearch> search_;
};

}  // namespace pacenet::timing
