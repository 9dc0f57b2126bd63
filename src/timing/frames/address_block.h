#pragma once
// AddressBlock: the leading header bytes by which a frame parser recognises its frames in the
// received stream: frame type, flags, a 2-byte destination tag, then the relay's session id and
// local MAC (header offsets 0..13). Frames of the record-update family carry an 18-byte block:
// those 14 bytes followed by the fixed source tag 0x00 0x00 0x05 0x00 (offsets 14..17).
//
// A frame addressed to another session id or MAC (an earlier connection, another relay) never
// matches. A plain value; copy it freely.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "timing/model/local_identity.h"

namespace pacenet::timing {

class AddressBlock {
 public:
  static constexpr std::size_t kLength = 14;
  static constexpr std::size_t kExtendedLength = 18;
  // Destination tag of most frames, and of the one family that uses none.
  static constexpr std::array<std::uint8_t, 2> kRelayTag{0x38, 0x00};
  static constexpr std::array<std::uint8_t, 2> kNoTag{0x00, 0x00};
  static constexpr std::array<std::uint8_t, 4> kSourceTag{0x00, 0x00, 0x05, 0x00};

  // The 14-byte block.
  AddressBlock(std::uint8_t frame_type, std::uint8_t flags, std::array<std::uint8_t, 2> tag,
               const LocalIdentity& identity);
  // The 18-byte block: the 14 bytes above followed by kSourceTag.
  static AddressBlock with_source_tag(std::uint8_t frame_type, std::uint8_t flags,
                                      std::array<std::uint8_t, 2> tag,
                                      const LocalIdentity& identity);

  std::uint8_t frame_type() const { return bytes_[0]; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), length_}; }

 private:
  std::array<std::uint8_t, kExtendedLength> bytes_{};
  std::size_t length_ = kLength;
};

}  // namespace pacenet::timing
