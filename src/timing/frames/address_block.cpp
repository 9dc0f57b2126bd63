#include "timing/frames/address_block.h"

#include <algorithm>

namespace pacenet::timing {

AddressBlock::AddressBlock(std::uint8_t frame_type, std::uint8_t flags,
                           std::array<std::uint8_t, 2> tag, const LocalIdentity& identity) {
  bytes_[0] = frame_type;
  bytes_[1] = flags;
  bytes_[2] = tag[0];
  bytes_[3] = tag[1];
  std::copy(identity.session_id.begin(), identity.session_id.end(), bytes_.begin() + 4);
  std::copy(identity.mac.begin(), identity.mac.end(), bytes_.begin() + 8);
}

AddressBlock AddressBlock::with_source_tag(std::uint8_t frame_type, std::uint8_t flags,
                                           std::array<std::uint8_t, 2> tag,
                                           const LocalIdentity& identity) {
  AddressBlock block(frame_type, flags, tag, identity);
  std::copy(kSourceTag.begin(), kSourceTag.end(), block.bytes_.begin() + kLength);
  block.length_ = kExtendedLength;
  return block;
}

}  // namespace pacenet::timing
