#include "timing/frames/outgoing_address.h"

#include <algorithm>
#include <string>

#include "timing/frames/command_encoding_exception.h"

namespace pacenet::timing {
namespace {

template <std::size_t N>
void copy_checked(std::string_view message, std::string_view field,
                  std::span<const std::uint8_t> value, std::array<std::uint8_t, N>& slot) {
  if (value.empty()) throw CommandEncodingException(message, field, "is not known yet");
  if (value.size() != N) {
    throw CommandEncodingException(
        message, field, "has " + std::to_string(value.size()) + " bytes, not " + std::to_string(N));
  }
  std::copy(value.begin(), value.end(), slot.begin());
}

}  // namespace

OutgoingAddress OutgoingAddress::from_bytes(std::string_view message,
                                            std::span<const std::uint8_t> peer_ipv4,
                                            std::span<const std::uint8_t> peer_mac,
                                            std::span<const std::uint8_t> session_id,
                                            std::span<const std::uint8_t> local_mac) {
  OutgoingAddress address;
  copy_checked(message, "peer id", peer_ipv4, address.peer_ipv4);
  copy_checked(message, "peer MAC", peer_mac, address.peer_mac);
  copy_checked(message, "session id", session_id, address.session_id);
  copy_checked(message, "local MAC", local_mac, address.local_mac);
  return address;
}

OutgoingAddress OutgoingAddress::from_bytes(std::string_view message, const LocalIdentity& local,
                                            std::span<const std::uint8_t> peer_ipv4,
                                            std::span<const std::uint8_t> peer_mac) {
  return from_bytes(message, peer_ipv4, peer_mac, local.session_id, local.mac);
}

}  // namespace pacenet::timing
