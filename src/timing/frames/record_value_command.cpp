#include "timing/frames/record_value_command.h"

#include "timing/frames/command_encoding_exception.h"

namespace pacenet::timing {

RecordValueCommand::RecordValueCommand(const OutgoingFrameHeader& header, std::string_view name,
                                       const CommandContext& context, std::int64_t request_id,
                                       std::int64_t value)
    : header_(header),
      name_(name),
      address_(context.address),
      sequence_number_(context.sequence_number),
      request_id_(request_id),
      value_(require_int32(name, "value", value)) {}

std::vector<std::uint8_t> RecordValueCommand::encode() const {
  return header_.encode_frame(address_, kBodySize, [&](FrameWriter& writer) {
    writer.i32(sequence_number_).i64(request_id_).i32(value_);
  });
}

}  // namespace pacenet::timing
