#pragma once
// LocalIdentity: what the frame parsers need to know about their side of a link to recognise the
// frames addressed to it. The link session fills it after connecting; the decoder hands it to
// every parser, which builds its address blocks from it.
//
// Every incoming frame names its destination in header bytes 4..13: the 4-byte session id that
// the session drew (the peer echoes the source id of our frames) and the MAC address of the
// local interface. Both are copied as they are, never byte-swapped. The IPv4 address of the local
// interface travels with them because the session reports the three together; no parser matches
// on it.
//
// A plain value; copy it freely.

#include <array>
#include <cstdint>

namespace pacenet::timing {

struct LocalIdentity {
  std::array<std::uint8_t, 6> mac{};
  std::array<std::uint8_t, 4> ipv4{};
  std::array<std::uint8_t, 4> session_id{};

  friend bool operator==(const LocalIdentity&, const LocalIdentity&) = default;
};

}  // namespace pacenet::timing
