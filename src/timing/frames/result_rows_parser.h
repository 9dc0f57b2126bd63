#pragma once
// ResultRowsParser: result-table rows frames, types 0x24 to 0x27 (the four row kinds), flags
// 0x80, destination tag 0x38 0x00. The four blocks are tried in that order and the first that
// gives a complete frame decides (FrameEnvelope::locate_first_complete): an incomplete 0x24
// frame does not hold back a complete 0x25 one. The frame is cut by FrameEnvelope's rule.
// Payload, after the 63-byte header:
//
//   int32 command number N, the sequence number of the query command answered;
//   int32 count P, then P times: int32 (skipped); int32 length A and A bytes (skipped only when
//     0 <= A <= 255, otherwise logged and nothing skipped); the same again for a length B;
//   int32 count R, then R rows: int32 row number; 6 bytes skipped; int32 length W and W bytes,
//     the row image.
//
// A row image holds one cell per column of the command's stored definition, in column order,
// each encoded as its ColumnType says (column_type.h); a kOther column takes no bytes and maps
// to no value. Cells go into the row under column_key() of the column name.
//
// The rows are decoded against the definition stored in the command's slot by the definition
// frame before; the result takes its request id from that definition, and its class and
// parameter from the command.
//
// Failures, all FrameFormatException after the cut: kUnknownCommand when no sent query command
// has number N; kMissingDefinition when it has no stored definition; kShortPayload when a field
// (also a cell inside its row image) runs past its end; kBadCount for a count that cannot fit,
// a negative row image length, or a table of more cells than kMaxCellsPerFrame allows; and
// kBadLength.
// Thread-safety: one thread at a time; the lookup must outlive the parser.

#include <array>
#include <cstddef>
#include <optional>

#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"
#include "timing/frames/sent_message_lookup.h"
#include "timing/model/query_result.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class ResultRowsParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFirstFrameType = 0x24;
  static constexpr std::size_t kMaxSkippedText = 255;
  // Rows x columns of one frame may not exceed the payload length plus this. Columns of kOther
  // take no bytes, so without a bound a small frame against a wide definition could make
  // unbounded work; real tables spend several bytes per cell.
  static constexpr std::size_t kCellAllowance = 4096;

  ResultRowsParser(Charset charset, const SentMessageLookup& sent_messages);

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  QueryResult decode(std::span<const std::uint8_t> frame) const;
  void log_result(const QueryResult& result) const;

  Charset charset_;
  const SentMessageLookup& sent_messages_;
  Poco::Logger& logger_;
  std::optional<std::array<BlockSearch, 4>> searches_;
};

}  // namespace pacenet::timing
