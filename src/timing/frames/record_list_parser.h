#pragma once
// RecordListParser: record frames, type 0x00, flags 0x80, destination tag 0x38 0x00, found and
// cut by FrameEnvelope's rule (one block). Payload, after the 63-byte header: int32 group id G,
// int32 count N, then N records of kRecordSize bytes each:
//
//   off size field
//     0  4   uint32 first number
//     4  4   (skipped)
//     8  4   uint32 second number
//    12  6   (skipped)
//    18  1   int8 status code
//    19  1   (skipped)
//    20  2   int16 flags word: kept when RecordMapper::kind_from_flags gives the first or
//            second kind (0 or 4,096), dropped otherwise
//    22  1   (skipped)
//    23  1   int8 channel code
//    24  1   (skipped)
//    25  2   int16 first extra
//    27  2   int16 second extra
//    29  8   int64 first time      (0x7FFFFFFFFFFFFFFF = none, as for the next four)
//    37  8   int64 second time
//    45  8   int64 third time
//    53  8   int64 fourth value
//    61  8   int64 fifth value
//    69 20   (skipped)
//    89  2   int16 trailing first
//    91  2   int16 trailing second
//    93  1   int8 trailing third
//
// Failures: FrameFormatException (kBadLength, kShortPayload, kBadCount) after the cut.
// Thread-safety: one thread at a time.

#include <cstddef>
#include <optional>

#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"
#include "timing/frames/record_list_message.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class RecordListParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFrameType = 0x00;
  static constexpr std::size_t kRecordSize = 94;

  explicit RecordListParser(Charset charset);

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  RecordListMessage decode(std::span<const std::uint8_t> frame) const;

  Charset charset_;
  Poco::Logger& logger_;
  std::optional<BlockSearch> search_;
};

}  // namespace pacenet::timing
