#include "timing/command49.h"

#include "timing/command_encoding_exception.h"

namespace pacenet::timing {

Command49::Command49(const CommandContext& context, std::int64_t request_id, std::int64_t value)
    : address_(context.address),
      sequence_number_(context.sequence_number),
      request_id_(request_id),
      value_(require_int32(kMessageName, "value", value)) {}

std::vector<std::uint8_t> Command49::encode() const {
  return kHeader.encode_frame(address_, kBodySize, [&](FrameWriter& writer) {
    writer.i32(sequence_number_).i64(request_id_).i32(value_);
  });
}

}  // namespace pacenet::timing
