#include "timing/frames/outgoing_frame_header.h"

namespace pacenet::timing {

void OutgoingFrameHeader::write(FrameWriter& writer, const OutgoingAddress& address) const {
  writer.u8(kind).u8(flags).u8(0x05).skip(1);
  writer.bytes(address.peer_ipv4).bytes(address.peer_mac).skip(2);
  writer.u8(0x38).skip(1);
  writer.bytes(address.session_id).bytes(address.local_mac);
  writer.bytes(trailer).skip(25);
}

}  // namespace pacenet::timing
