#include "timing/frames/long_id_command.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/frames/command_encoding_exception.h"

namespace pacenet::timing {
namespace {

Poco::Logger& logger() {
  static Poco::Logger& logger = runtime::get_logger("timing.command.long_id");
  return logger;
}

}  // namespace

LongIdCommand::LongIdCommand(const CommandContext& context, std::int64_t request_id,
                             std::int64_t value)
    : address_(context.address),
      sequence_number_(context.sequence_number),
      request_id_(request_id),
      value_(require_int32(kMessageName, "value", value)) {}

std::vector<std::uint8_t> LongIdCommand::encode() const {
  if (logger().debug()) logger().debug(fmt::format("Command for value {}", value_));
  return kHeader.encode_frame(
      address_, kBodySize, [&](FrameWriter& writer) { writer.i32(0).i32(value_).i32(0).i32(0); });
}

}  // namespace pacenet::timing
