#pragma once
// ModeSwitchCommand: tells the timing side that the relay's decoder now reads the link in
// protocol mode kProtocolMode (the session switches before it queues the command). Framed like
// LongIdCommand (kind 0x22, flags 0x80, trailer 00 00 06 56 00 04), told apart by its body,
// 8 bytes, little-endian:
//
//   0 int32 protocol mode (3) | 4 int32 sequence number
//
// Thread-safety: immutable; safe for concurrent access.

#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/frames/command_context.h"
#include "timing/frames/outgoing_frame_header.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class ModeSwitchCommand final : public OutgoingMessage {
 public:
  static constexpr OutgoingFrameHeader kHeader{0x22, 0x80, OutgoingFrameHeader::kPlainTrailer};
  static constexpr std::string_view kMessageName = "ModeSwitchCommand";
  // The ordinal of the protocol mode that the command switches to.
  static constexpr std::int32_t kProtocolMode = 3;
  static constexpr std::size_t kBodySize = 8;

  explicit ModeSwitchCommand(const CommandContext& context);

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return kMessageName; }

  std::int32_t sequence_number() const { return sequence_number_; }

 private:
  OutgoingAddress address_;
  std::int32_t sequence_number_;
};

}  // namespace pacenet::timing
