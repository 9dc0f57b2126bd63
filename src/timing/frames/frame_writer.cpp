#include "timing/frames/frame_writer.h"

#include <limits>

namespace pacenet::timing {

FrameWriter& FrameWriter::text(std::span<const std::uint8_t> encoded) {
  // The messages refuse longer texts when they are built.
  if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::logic_error("text longer than its length field");
  }
  i32(static_cast<std::int32_t>(encoded.size()));
  return bytes(encoded);
}

}  // namespace pacenet::timing
