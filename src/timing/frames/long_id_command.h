#pragma once
// LongIdCommand: a command that names one 32-bit value, given by the caller or taken from an
// earlier command's sequence number (a subscription to cancel, for instance). Kind 0x22, flags
// 0x80, trailer 00 00 06 56 00 04. Body, 16 bytes, little-endian:
//
//   0 int32 0 | 4 int32 value | 8 int32 0 | 12 int32 0
//
// The 64-bit request id stays with the command for the session; it is not written. Encoding logs
// the value at debug level.
//
// Thread-safety: immutable; safe for concurrent access.

#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/frames/command_context.h"
#include "timing/frames/outgoing_frame_header.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class LongIdCommand final : public OutgoingMessage {
 public:
  static constexpr OutgoingFrameHeader kHeader{0x22, 0x80, OutgoingFrameHeader::kPlainTrailer};
  static constexpr std::string_view kMessageName = "LongIdCommand";
  static constexpr std::size_t kBodySize = 16;

  // Throws CommandEncodingException when `value` does not fit 32 bits.
  LongIdCommand(const CommandContext& context, std::int64_t request_id, std::int64_t value);

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return request_id_; }
  std::string_view message_name() const override { return kMessageName; }

  std::int32_t value() const { return value_; }
  // The session's number for the command; not written.
  std::int32_t sequence_number() const { return sequence_number_; }

 private:
  OutgoingAddress address_;
  std::int32_t sequence_number_;
  std::int64_t request_id_;
  std::int32_t value_;
};

}  // namespace pacenet::timing
