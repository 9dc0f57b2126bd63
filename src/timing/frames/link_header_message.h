#pragma once
// LinkHeaderMessage: the fixed 53-byte header frame by which the timing system answers the
// relay's start-up announcement (ProtocolModeParser documents the layout). It names the device's
// side of the link: its MAC and IPv4 address, which every later outgoing frame is addressed to,
// and its name.

#include <array>
#include <cstdint>
#include <string>

namespace pacenet::timing {

struct LinkHeaderMessage {
  std::array<std::uint8_t, 6> mac{};
  std::array<std::uint8_t, 4> ipv4{};
  std::string name;
  std::int64_t received_at_ms = 0;  // wall time when it was decoded

  friend bool operator==(const LinkHeaderMessage&, const LinkHeaderMessage&) = default;
};

}  // namespace pacenet::timing
