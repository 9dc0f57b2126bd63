#pragma once
// RecordValueCommand: the form shared by the commands for one record and one 32-bit value that no
// result table answers (Command00, Command49); they differ only in their header and name. Body,
// 16 bytes, little-endian:
//
//   0 int32 sequence number | 4 int64 request id | 12 int32 value
//
// Thread-safety: immutable; safe for concurrent access.

#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/frames/command_context.h"
#include "timing/frames/outgoing_frame_header.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class RecordValueCommand : public OutgoingMessage {
 public:
  static constexpr std::size_t kBodySize = 16;

  std::vector<std::uint8_t> encode() const final;
  std::int64_t request_id() const final { return request_id_; }
  std::string_view message_name() const final { return name_; }

  std::int32_t sequence_number() const { return sequence_number_; }
  std::int32_t value() const { return value_; }

 protected:
  // Throws CommandEncodingException when `value` does not fit 32 bits.
  RecordValueCommand(const OutgoingFrameHeader& header, std::string_view name,
                     const CommandContext& context, std::int64_t request_id, std::int64_t value);

 private:
  OutgoingFrameHeader header_;
  std::string_view name_;  // a literal of the subclass
  OutgoingAddress address_;
  std::int32_t sequence_number_;
  std::int64_t request_id_;
  std::int32_t value_;
};

}  // namespace pacenet::timing
