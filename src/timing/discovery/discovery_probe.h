#pragma once
// DiscoveryProbe: the datagram broadcast to find timing devices. It is one fixed record, sent
// unchanged: a header, requests for fields 1 to 14 and a fixed value for field 15. Devices
// answer it with a reply that DiscoveryReplyParser reads.
//
// Thread-safety: constant data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pacenet::timing {

class DiscoveryProbe final {
 public:
  DiscoveryProbe() = delete;

  static constexpr std::size_t kSize = 49;

  // The 49 bytes of the probe.
  static std::span<const std::uint8_t, kSize> bytes();
};

}  // namespace pacenet::timing
