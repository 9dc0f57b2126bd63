#pragma once
// ResultDefinitionParser: result-table definition frames, type 0x21, flags 0x80, destination tag
// 0x38 0x00, found and cut by FrameEnvelope's rule (one block). Payload, after the 63-byte
// header (L bytes):
//
//   int32 command number N: the sequence number of the query command answered, looked up in
//     the sent messages under its decimal text;
//   when L <= kEmptyTableLength, nothing more is read: the table is empty;
//   int32 count T, then T times: uint8 (skipped); text (dropped);
//   int32 count C, then C columns: int32 column id; uint8 attribute; uint8 type code
//     (find_column_type; an unknown code is logged and gives ColumnType::kOther); text label;
//     text name; 6 bytes skipped.
//
// Returns a ResultDefinition with the columns and the command's request id, and stores it in the
// command's definition slot (replacing an earlier one), so that the rows frames that follow can
// be decoded. A short frame returns a QueryResult of kind kEmptyTable instead, whose definition
// has N and no columns; the slot is left alone. A command number with no sent query behind it is
// logged and not an error: the definition has request id -1 and is stored nowhere.
//
// Failures: FrameFormatException (kBadLength, kShortPayload, kBadCount) after the cut.
// Thread-safety: one thread at a time; the lookup must outlive the parser.

#include <cstddef>
#include <optional>

#include "timing/bytes/charset.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"
#include "timing/frames/sent_message_lookup.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class ResultDefinitionParser final : public FrameParser {
 public:
  static constexpr std::uint8_t kFrameType = 0x21;
  static constexpr std::size_t kEmptyTableLength = 128;

  ResultDefinitionParser(Charset charset, const SentMessageLookup& sent_messages);

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  IncomingMessage decode(std::span<const std::uint8_t> frame) const;

  Charset charset_;
  const SentMessageLookup& sent_messages_;
  Poco::Logger& logger_;
  std::optional<BlockSearch> search_;
};

}  // namespace pacenet::timing
