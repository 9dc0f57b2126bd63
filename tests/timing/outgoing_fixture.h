#pragma once
// Hand-built outgoing frames for the command and acknowledgement tests: the header bytes are put
// together here from the header layout, without the code under test.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "timing/frames/command_context.h"
#include "timing/frames/outgoing_address.h"
#include "timing/model/local_identity.h"

namespace pacenet::timing::outgoing_test {

using frame_test::Bytes;
using frame_test::Le;

// A distinct value in every slot, so a value written to the wrong place shows.
inline constexpr std::array<std::uint8_t, 4> kPeerId{0xC0, 0xA8, 0x01, 0x05};
inline constexpr std::array<std::uint8_t, 6> kPeerMac{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
inline constexpr std::array<std::uint8_t, 4> kSessionId{0x12, 0x34, 0x56, 0x78};
inline constexpr std::array<std::uint8_t, 6> kLocalMac{0x02, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

inline OutgoingAddress address() { return {kPeerId, kPeerMac, kSessionId, kLocalMac}; }

inline LocalIdentity local_identity() {
  LocalIdentity id;
  id.mac = kLocalMac;
  id.ipv4 = {10, 1, 2, 3};
  id.session_id = kSessionId;
  return id;
}

inline Bytes raw(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

template <std::size_t N>
Bytes raw(const std::array<std::uint8_t, N>& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// The 59 header bytes of a command of `kind`, `flags` and `trailer` (offsets 28..33).
inline Bytes command_header(std::uint8_t kind, std::uint8_t flags, const Bytes& trailer) {
  return Le()
      .raw(raw({kind, flags, 0x05, 0x00}))
      .raw(raw(kPeerId))
      .raw(raw(kPeerMac))
      .raw(raw({0x00, 0x00, 0x38, 0x00}))
      .raw(raw(kSessionId))
      .raw(raw(kLocalMac))
      .raw(trailer)
      .zeros(25);
}

// Header, int32 body length, body.
inline Bytes command_frame(const Bytes& header, const Bytes& body) {
  return Le().raw(header).i32(static_cast<std::int64_t>(body.size())).raw(body);
}

}  // namespace pacenet::timing::outgoing_test
