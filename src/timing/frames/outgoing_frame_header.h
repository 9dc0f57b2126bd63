#pragma once
// OutgoingFrameHeader: the 59 fixed bytes that open every command frame, ahead of the body
// length (int32, little-endian) and the body. Offsets, every byte not named being 0:
//
//   0 kind | 1 flags | 2 0x05 | 4..7 peer id | 8..13 peer MAC | 16 0x38 |
//   18..21 session id | 22..27 local MAC | 28..33 trailer of the kind | 34..58 zero
//
// The address values are copied as they are stored. Each command class has its own constant of
// kind, flags and trailer.
//
// A constant value; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "timing/frames/frame_writer.h"
#include "timing/frames/outgoing_address.h"

namespace pacenet::timing {

struct OutgoingFrameHeader {
  static constexpr std::size_t kSize = 59;
  // Header and body length: where a body starts.
  static constexpr std::size_t kBodyOffset = kSize + FrameWriter::kLengthSize;
  // The trailers met in the command kinds.
  static constexpr std::array<std::uint8_t, 6> kQueryTrailer{0x00, 0x00, 0x67, 0x61, 0x00, 0x04};
  static constexpr std::array<std::uint8_t, 6> kPlainTrailer{0x00, 0x00, 0x06, 0x56, 0x00, 0x04};
  static constexpr std::array<std::uint8_t, 6> kCommand56Trailer{0x00, 0x00, 0x00,
                                                                 0x00, 0x02, 0x05};

  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 6> trailer{};

  // Writes the 59 header bytes for `address`.
  void write(FrameWriter& writer, const OutgoingAddress& address) const;

  // The whole frame: header, body length, then `body_size` bytes that `fill_body(FrameWriter&)`
  // writes; one allocation. REQUIRES: body_size fits an int32 (the messages check their texts).
  template <class FillBody>
  std::vector<std::uint8_t> encode_frame(const OutgoingAddress& address, std::size_t body_size,
                                         FillBody&& fill_body) const {
    if (body_size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::logic_error("body longer than its length field");
    }
    return FrameWriter::build(kBodyOffset + body_size, [&](FrameWriter& writer) {
      write(writer, address);
      writer.i32(static_cast<std::int32_t>(body_size));
      fill_body(writer);
    });
  }
};

}  // namespace pacenet::timing
