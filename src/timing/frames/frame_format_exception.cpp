#include "timing/frames/frame_format_exception.h"

#include <fmt/format.h>

namespace pacenet::timing {

std::string_view frame_fault_name(FrameFault fault) {
  switch (fault) {
    case FrameFault::kBadLength:
      return "bad payload length";
    case FrameFault::kShortPayload:
      return "short payload";
    case FrameFault::kBadCount:
      return "count exceeds payload";
    case FrameFault::kUnknownCommand:
      return "unknown command number";
    case FrameFault::kMissingDefinition:
      return "no table definition";
  }
  return "malformed frame";
}

FrameFormatException::FrameFormatException(std::uint8_t frame_type, FrameFault fault,
                                           std::size_t offset, const std::string& detail)
    : std::runtime_error(fmt::format("frame 0x{:02X}: {} at offset {}: {}", frame_type,
                                     frame_fault_name(fault), offset, detail)),
      frame_type_(frame_type),
      fault_(fault),
      offset_(offset) {}

}  // namespace pacenet::timing
