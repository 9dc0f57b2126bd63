#include "timing/frames/mode_switch_command.h"

namespace pacenet::timing {

ModeSwitchCommand::ModeSwitchCommand(const CommandContext& context)
    : address_(context.address), sequence_number_(context.sequence_number) {}

std::vector<std::uint8_t> ModeSwitchCommand::encode() const {
  return kHeader.encode_frame(address_, kBodySize, [&](FrameWriter& writer) {
    writer.i32(kProtocolMode).i32(sequence_number_);
  });
}

}  // namespace pacenet::timing
