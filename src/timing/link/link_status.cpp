/*
 * Builds the identity for frames from the local side's fields; when no IPv4 local address is set,
 * the ipv4 bytes keep their LocalIdentity default.
 */
#include "timing/link/link_status.h"

#include <algorithm>

namespace pacenet::timing {

LocalIdentity LinkStatus::local_identity() const {
  LocalIdentity identity;
  identity.mac = local_mac;
  identity.session_id = session_id;
  if (local_address && local_address->family() == Poco::Net::AddressFamily::IPv4) {
    const auto* raw = static_cast<const std::uint8_t*>(local_address->addr());
    std::copy(raw, raw + 4, identity.ipv4.begin());
  }
  return identity;
}

}  // namespace pacenet::timing
