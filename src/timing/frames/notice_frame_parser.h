#pragma once
// NoticeFrameParser: the two fixed-size notice frames, asked only after every length-framed
// parser found nothing. They have no length field: the 67-byte frame begins with the block
// 0x00 0x10 0x00 0x00 + session id + MAC, the 83-byte frame with 0x08 0x02 0x38 0x00 + session
// id + MAC.
//
// The notice whose block occurs first in the buffer is taken, whichever of the two it is; when
// it is not yet followed by its 67 or 83 bytes there is no frame, also if a complete notice lies
// behind it. Unlike the other parsers it drops everything in front of its frame together with
// the frame, so taking the earlier notice first keeps both of two notices that came together.
//
// Thread-safety: one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "timing/frames/block_search.h"
#include "timing/frames/frame_parser.h"

namespace pacenet::timing {

class NoticeFrameParser final : public FrameParser {
 public:
  static constexpr std::size_t kShortFrameSize = 67;
  static constexpr std::size_t kLongFrameSize = 83;

  NoticeFrameParser() = default;

  void set_local_identity(const LocalIdentity& identity) override;
  std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) override;
  // The notice that a frame of kShortFrameSize or kLongFrameSize bytes is; the bytes carry
  // nothing else that is read.
  IncomingMessage read_frame(std::span<const std::uint8_t> frame) override;

 private:
  std::optional<std::array<BlockSearch, 2>> searches_;  // short, then long
};

}  // namespace pacenet::timing
