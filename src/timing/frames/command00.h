#pragma once
// Command00: a command for one record and one 32-bit value, with no result table for a reply
// (kind 0x00, flags 0x80, trailer 00 00 06 56 00 04); body as RecordValueCommand's.
//
// Thread-safety: immutable; safe for concurrent access.

#include <cstdint>
#include <string_view>

#include "timing/frames/record_value_command.h"

namespace pacenet::timing {

class Command00 final : public RecordValueCommand {
 public:
  static constexpr OutgoingFrameHeader kHeader{0x00, 0x80, OutgoingFrameHeader::kPlainTrailer};
  static constexpr std::string_view kMessageName = "Command00";

  // Throws CommandEncodingException when `value` does not fit 32 bits.
  Command00(const CommandContext& context, std::int64_t request_id, std::int64_t value)
      : RecordValueCommand(kHeader, kMessageName, context, request_id, value) {}
};

}  // namespace pacenet::timing
