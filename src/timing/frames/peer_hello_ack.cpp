#include "timing/frames/peer_hello_ack.h"

#include <fmt/format.h>

#include <span>
#include <string>

#include "timing/frames/command_encoding_exception.h"
#include "timing/frames/frame_writer.h"

namespace pacenet::timing {

PeerHelloAck::PeerHelloAck(const OutgoingAddress& address, std::string_view peer_name,
                           const Charset& charset)
    : address_(address) {
  const std::vector<std::uint8_t> name = charset.encode(peer_name);
  if (name.size() > kMaxNameBytes) {
    throw CommandEncodingException(
        kMessageName, "peer name",
        "takes " + std::to_string(name.size()) + " bytes, over " + std::to_string(kMaxNameBytes));
  }
  const auto& ip = address.peer_ipv4;
  const std::vector<std::uint8_t> encoded[] = {
      charset.encode(kGreeting),
      name,
      charset.encode(kRelayName),
      charset.encode(fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3])),
  };
  for (const auto& part : encoded) texts_.insert(texts_.end(), part.begin(), part.end());
  text_sizes_ = {encoded[0].size() + encoded[1].size(), encoded[2].size(), encoded[3].size()};
}

std::vector<std::uint8_t> PeerHelloAck::encode() const {
  const std::size_t size = kBlockSize + kPrefixSize + kProbeSize + kGroup.size() +
                           3 * FrameWriter::kLengthSize + texts_.size();
  return FrameWriter::build(size, [&](FrameWriter& writer) {
    writer.u8(0x3A).skip(3).bytes(address_.peer_ipv4).bytes(address_.peer_mac).skip(45);
    writer.i32(1).skip(10);
    writer.i32(0x01020304).i64(0x0102030405060708);
    const std::span<const std::uint8_t> texts(texts_);
    writer.text(texts.first(text_sizes_[0]));
    writer.bytes(kGroup);
    writer.text(texts.subspan(text_sizes_[0], text_sizes_[1]));
    writer.text(texts.subspan(text_sizes_[0] + text_sizes_[1]));
  });
}

}  // namespace pacenet::timing
