#include "timing/frames/frame_envelope.h"

#include <string>

namespace pacenet::timing {

FrameMatch FrameEnvelope::locate(const ByteAccumulator& accumulator, BlockSearch& search) {
  FrameMatch match;
  const auto start = search.find(accumulator);
  if (!start) return match;
  match.frame_type = search.block().frame_type();
  match.start = *start;
  const auto bytes = accumulator.view();
  const std::size_t available = bytes.size() - *start;
  if (available < kHeaderSize) {
    match.state = FrameMatch::State::kIncomplete;
    return match;
  }
  const auto at = *start + kLengthOffset;
  const std::uint32_t raw = static_cast<std::uint32_t>(bytes[at]) |
                            static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                            static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                            static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  match.length_field = static_cast<std::int32_t>(raw);
  if (match.length_field < 0 || match.length_field > kMaxPayloadLength) {
    match.state = FrameMatch::State::kBadLength;
  } else if (available - kHeaderSize < static_cast<std::size_t>(match.length_field)) {
    match.state = FrameMatch::State::kIncomplete;
  } else {
    match.state = FrameMatch::State::kComplete;
  }
  return match;
}

FrameMatch FrameEnvelope::locate_first_present(const ByteAccumulator& accumulator,
                                               std::span<BlockSearch> searches) {
  for (auto& search : searches) {
    const auto match = locate(accumulator, search);
    if (match.state != FrameMatch::State::kAbsent) return match;
  }
  return {};
}

FrameMatch FrameEnvelope::locate_first_complete(const ByteAccumulator& accumulator,
                                                std::span<BlockSearch> searches) {
  FrameMatch first_found;
  for (auto& search : searches) {
    const auto match = locate(accumulator, search);
    if (match.decides()) return match;
    if (first_found.state == FrameMatch::State::kAbsent) first_found = match;
  }
  return first_found;
}

void FrameEnvelope::cut_bad_length(ByteAccumulator& accumulator, const FrameMatch& match) {
  accumulator.remove_byte_range(match.start, match.start + kHeaderSize);
  throw FrameFormatException(match.frame_type, FrameFault::kBadLength, kLengthOffset,
                             "payload length " + std::to_string(match.length_field) +
                                 " is outside 0.." + std::to_string(kMaxPayloadLength));
}

}  // namespace pacenet::timing
