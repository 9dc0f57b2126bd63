#pragma once
// DiscoveredDevice: one timing device that answered a discovery probe, or the entry for a timing
// program on this computer. The link manager makes a session to `ipv4_address`:`port` with
// `link_kind`; the operator interfaces list and pick devices by `name`.
//
// A plain value; copy it freely.

#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <optional>
#include <string>

#include "timing/model/link_kind.h"

namespace pacenet::timing {

struct DiscoveredDevice {
  // Source address of the reply datagram.
  Poco::Net::IPAddress sender_address;
  // The address the reply itself carries; the one to connect to (it can differ from the sender
  // when the device answers through another interface).
  Poco::Net::IPAddress ipv4_address;
  std::string name;
  // TCP port of the device's link: 51674 or 51738; 0 for the entry of this computer.
  std::int32_t port = 0;
  std::string product_text;
  // None only for the entry of this computer, whose kind the link manager works out from the
  // address it is given.
  std::optional<LinkKind> link_kind;

  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// Orders devices by name, as plain comparison of the texts. Names are decoded from single bytes
// (code points up to U+00FF), so their UTF-8 byte order is also their UTF-16 unit order; case
// matters ("B" before "a").
struct DeviceNameComparator {
  bool operator()(const DiscoveredDevice& a, const DiscoveredDevice& b) const {
    return a.name < b.name;
  }
};

}  // namespace pacenet::timing
