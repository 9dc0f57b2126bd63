#include "timing/frames/empty_ack.h"

#include "timing/frames/frame_writer.h"
#include "timing/frames/outgoing_frame_header.h"

namespace pacenet::timing {

std::vector<std::uint8_t> EmptyAck::encode() const {
  return FrameWriter::build(kFrameSize, [&](FrameWriter& writer) {
    writer.u8(0x00).u8(0x10).skip(2);
    writer.bytes(address_.peer_ipv4).bytes(address_.peer_mac).skip(4);
    writer.bytes(address_.session_id).bytes(address_.local_mac);
    writer.bytes(OutgoingFrameHeader::kPlainTrailer).skip(29);
  });
}

}  // namespace pacenet::timing
