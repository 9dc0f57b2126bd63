#pragma once
// PeerHelloAck: the relay's answer to the timing side's announcement of itself: a 59-byte block
// that names the peer, then an identification block. Little-endian; a text is an int32 byte count
// and its bytes in the link charset:
//
//   0 3A 00 00 00 | 4 peer id | 8 peer MAC | 14 zero x45
//   59 prefix, 14 bytes: int32 1 (layout), 10 zero bytes
//   73 byte-order probe, 12 bytes: int32 0x01020304, int64 0x0102030405060708
//   85 text kGreeting followed by the peer's name
//      group, 9 bytes: 64 6C 05 00 00 03 00 00 00
//      text kRelayName
//      text the peer id as a dotted IPv4 address ("192.168.1.5")
//
// The block has no length field; a reader walks it by this layout.
//
// Thread-safety: immutable; safe for concurrent access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/bytes/charset.h"
#include "timing/frames/outgoing_address.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class PeerHelloAck final : public OutgoingMessage {
 public:
  static constexpr std::string_view kMessageName = "PeerHelloAck";
  static constexpr std::string_view kGreeting = "hello ";
  static constexpr std::string_view kRelayName = "PacenetRelay";
  static constexpr std::array<std::uint8_t, 9> kGroup{0x64, 0x6C, 0x05, 0x00, 0x00,
                                                      0x03, 0x00, 0x00, 0x00};
  static constexpr std::size_t kBlockSize = 59;
  static constexpr std::size_t kPrefixSize = 14;
  static constexpr std::size_t kProbeSize = 12;
  // Longer peer names are refused: a host name never comes near it.
  static constexpr std::size_t kMaxNameBytes = 1024;

  // Throws CommandEncodingException when the peer's name takes more than kMaxNameBytes in
  // `charset`.
  PeerHelloAck(const OutgoingAddress& address, std::string_view peer_name, const Charset& charset);

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return kMessageName; }

 private:
  OutgoingAddress address_;
  // The three texts in the link charset, one after the other.
  std::vector<std::uint8_t> texts_;
  std::array<std::size_t, 3> text_sizes_{};
};

}  // namespace pacenet::timing
