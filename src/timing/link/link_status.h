#pragma once
// LinkStatus: what a link session knows about both ends of its link. connect() fills the local
// side and the session id; the peer's id (its IPv4 address as its header frame gives it), MAC
// and name come from the handshake. Every frame the relay builds takes its addresses from here.
//
// A plain value; the session hands out copies.

#include <Poco/Net/IPAddress.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "timing/model/local_identity.h"

namespace pacenet::timing {

struct LinkStatus {
  // Before the first connect; connect() draws a random one before anything can read it.
  static constexpr std::array<std::uint8_t, 4> kInitialSessionId{0x90, 0x0E, 0x00, 0x00};

  std::optional<Poco::Net::IPAddress> local_address;
  std::array<std::uint8_t, 6> local_mac{};
  std::array<std::uint8_t, 4> session_id = kInitialSessionId;
  std::string local_host_name;
  std::optional<Poco::Net::IPAddress> remote_address;
  // The peer's MAC and 4-byte id, unknown until its header frame has come.
  std::optional<std::array<std::uint8_t, 6>> peer_mac;
  std::optional<std::array<std::uint8_t, 4>> peer_id;
  // The remote address's host name after connect(); the peer's own name after its header.
  std::string remote_host_name;

  // The identity that frames addressed to this end carry.
  LocalIdentity local_identity() const;
};

}  // namespace pacenet::timing
