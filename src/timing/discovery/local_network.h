#pragma once
// LocalNetwork: the network interfaces of this computer, and the local identity (IPv4 address and
// MAC address) that frame headers carry on the link to a given host. The identity is that of the
// interface the system routes the host's traffic through, found by asking the kernel which
// source address it would use (a UDP socket connected to the host; nothing is sent).
//
// An interface without a hardware address (loopback, tunnels, point-to-point links) gives an
// all-zero MAC: this is logged, and the identity is returned rather than refused, because a
// timing program on this computer is reached over loopback.
//
// interfaces() and route_source() are the only access to the operating system; tests derive
// from this class to substitute them.
//
// Thread-safety: every operation is safe from any thread.

#include <Poco/Logger.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "timing/model/local_identity.h"

namespace pacenet::timing {

// The interfaces cannot be listed, the host cannot be resolved, or no route leads to it.
class LocalNetworkException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LocalNetwork {
 public:
  using Ipv4 = std::array<std::uint8_t, 4>;
  using Mac = std::array<std::uint8_t, 6>;

  struct Interface {
    std::string name;
    std::vector<Ipv4> ipv4_addresses;
    // None when the interface reports no 6-byte hardware address.
    std::optional<Mac> mac;
    bool up = false;
    bool loopback = false;
  };

  static constexpr std::string_view kLoggerName = "timing.network";
  // Port used for the route look-up when none is given; routes are chosen by address.
  static constexpr std::uint16_t kRouteProbePort = 9;

  LocalNetwork();
  virtual ~LocalNetwork() = default;
  LocalNetwork(const LocalNetwork&) = delete;
  LocalNetwork& operator=(const LocalNetwork&) = delete;

  // Every interface with its IPv4 addresses (address labels such as "eth0:1" are folded into
  // their interface) and its MAC, in the order the system lists them. Throws
  // LocalNetworkException when the system cannot list them.
  virtual std::vector<Interface> interfaces() const;

  // The local IPv4 address the system sends from to reach `host` (a name or dotted address) at
  // `port`. Throws LocalNetworkException when the host does not resolve to an IPv4 address or no
  // route leads to it. Name resolution waits as long as the system resolver's time-outs allow.
  virtual Ipv4 route_source(const std::string& host, std::uint16_t port) const;

  // ipv4 = route_source(host, port) and mac = the MAC of the interface that holds that address
  // (all zeros, with a log line, when it has none or no interface holds it); session_id is left
  // zero for the session to draw. Throws as route_source() and interfaces() do.
  LocalIdentity identity_for_host(const std::string& host,
                                  std::uint16_t port = kRouteProbePort) const;

  // "aa:bb:cc:dd:ee:ff", lower case, the form the system itself shows.
  static std::string mac_text(const Mac& mac);
  static std::string ipv4_text(const Ipv4& address);

 private:
  Poco::Logger& logger_;
};

}  // namespace pacenet::timing
