#pragma once
// Command00: a command for one record and one 32-bit value, with no result table for a reply
// (kind 0x00, flags 0x80, trailer 00 00 06 56 00 04). Body, 16 bytes, little-endian:
//
//   0 int32 sequence number | 4 int64 request id | 12 int32 value
//
// Thread-safety: immutable; safe for concurrent access.

#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/command_context.h"
#include "timing/outgoing_frame_header.h"
#include "timing/outgoing_message.h"

namespace pacenet::timing {

class Command00 final : public OutgoingMessage {
 public:
  static constexpr OutgoingFrameHeader kHeader{0x00, 0x80, OutgoingFrameHeader::kPlainTrailer};
  static constexpr std::string_view kMessageName = "Command00";
  static constexpr std::size_t kBodySize = 16;

  // Throws CommandEncodingException when `value` does not fit 32 bits.
  Command00(const CommandContext& context, std::int64_t request_id, std::int64_t value);

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return request_id_; }
  std::string_view message_name() const override { return kMessageName; }

  std::int32_t sequence_number() const { return sequence_number_; }
  std::int32_t value() const { return value_; }

 private:
  OutgoingAddress address_;
  std::int32_t sequence_number_;
  std::int64_t request_id_;
  std::int32_t value_;
};

}  // namespace pacenet::timing
