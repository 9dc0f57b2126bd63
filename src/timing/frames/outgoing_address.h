#pragma once
// OutgoingAddress: the four address values that the relay's frames carry: the timing side's
// 4-byte id and 6-byte MAC (the destination, which the link status learns from the peer), and the
// session id and local MAC of the link (the source). Every value is copied into a frame as it is
// stored, never byte-swapped.
//
// A plain value; copy it freely.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "timing/model/local_identity.h"

namespace pacenet::timing {

struct OutgoingAddress {
  std::array<std::uint8_t, 4> peer_ipv4{};
  std::array<std::uint8_t, 6> peer_mac{};
  std::array<std::uint8_t, 4> session_id{};
  std::array<std::uint8_t, 6> local_mac{};

  // The address of a message from values as the link status holds them, where each may still be
  // unknown (an empty span). Throws CommandEncodingException naming `message` and the first value
  // that is missing or not exactly of its length: a shorter value has no bytes for its slot and
  // a longer one would be cut, and neither may reach the wire.
  static OutgoingAddress from_bytes(std::string_view message,
                                    std::span<const std::uint8_t> peer_ipv4,
                                    std::span<const std::uint8_t> peer_mac,
                                    std::span<const std::uint8_t> session_id,
                                    std::span<const std::uint8_t> local_mac);
  // As from_bytes, with the source values taken from the local identity of the link.
  static OutgoingAddress from_bytes(std::string_view message, const LocalIdentity& local,
                                    std::span<const std::uint8_t> peer_ipv4,
                                    std::span<const std::uint8_t> peer_mac);

  friend bool operator==(const OutgoingAddress&, const OutgoingAddress&) = default;
};

}  // namespace pacenet::timing
