#pragma once
// DeviceDiscovery: finds timing devices on the local network. One discovery broadcasts the
// DiscoveryProbe, collects the replies that arrive within the receive window on a receiver
// thread of its own, and returns the accepted devices sorted by name. Results are cached: a
// discovery runs at most once per cache period, however many callers ask.
//
// The link manager makes the one instance and drives it (get_devices from its own and the web
// request threads) and calls stop() when it shuts down. Each discover() owns its socket, its
// device map and its receiver thread; the receiver is joined before discover() returns, and the
// map is read only after that.
//
// A reply switches the process-wide codec charset (RecordCodecUtil) only once it is accepted
// into the result: use_charset_a for a device of the first kind, use_charset_b for any other.
//
// Thread-safety: every public operation is safe from any thread; discoveries are serialised.

#include <Poco/Logger.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "timing/bytes/charset.h"
#include "timing/discovery/discovered_device.h"
#include "timing/discovery/discovery_reply_parser.h"

namespace pacenet::timing {

struct DeviceDiscoverySettings {
  // Where the probe goes. The name is resolved on each discovery (its first address is used).
  std::string broadcast_address = "255.255.255.255";
  std::uint16_t port = 5701;
  // The local end of the discovery socket; devices may answer to the discovery port rather than
  // to the probe's source port, so by default it is the same port. 0 picks a free port.
  std::string bind_address = "0.0.0.0";
  std::uint16_t bind_port = 5701;
  // How long replies are collected after the probe is sent.
  runtime::Millis receive_window{2'000};
  // Longest single wait for a datagram; the receiver re-checks the window after each.
  runtime::Millis receive_timeout{2'000};
  // Longest wait of discover() for the receiver to end by itself.
  runtime::Millis wait_timeout{3'000};
  // get_devices returns the cached list when the last discovery is younger than this.
  runtime::Millis cache_period{1'000};
  // Distinct devices kept per discovery; any host can answer, so the map is bounded.
  std::size_t max_devices = 256;
  // TCP ports that a timing program on this computer listens on; when the discovery port cannot
  // be bound and one of these is held too, the result names this computer.
  std::vector<std::uint16_t> local_link_ports{51674, 51738};
  // Called on the receiver thread with the parser's verdict on each non-empty datagram, after an
  // accepted device has gone into the map (unless max_devices was reached). Must be quick and
  // must not throw. May be empty.
  std::function<void(const DiscoveryReplyResult&, const Poco::Net::SocketAddress& sender)>
      reply_observer;
};

class DeviceDiscovery {
 public:
  using DeviceList = std::shared_ptr<const std::vector<DiscoveredDevice>>;

  static constexpr std::string_view kLoggerName = "timing.discovery";
  // The entry for a timing program on this computer.
  static constexpr std::string_view kLocalComputerName = "This computer";
  // Bytes received per datagram; anything longer is cut.
  static constexpr std::size_t kReceiveBufferSize = 1'000;

  // Copies the codec charset now current to decode the product texts of replies. The last
  // discovery time starts at construction, so the first cache period returns the empty list.
  explicit DeviceDiscovery(DeviceDiscoverySettings settings = {},
                           runtime::Clock& clock = runtime::SystemClock::instance());
  virtual ~DeviceDiscovery() = default;
  DeviceDiscovery(const DeviceDiscovery&) = delete;
  DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

  // The cached list while it is younger than the cache period; otherwise runs one discovery
  // (blocking for up to the wait time-out) and returns its list, which also becomes the last
  // devices. Callers that wait while another runs take its list. Never throws for network
  // trouble; after stop() it only returns the cached list.
  virtual DeviceList get_devices();
  // The list of the last fresh discovery, without network activity.
  virtual DeviceList get_last_devices() const;

  // Runs one discovery now, bypassing the cache (after any discovery already running), and
  // returns the devices sorted by name. When
  // the discovery port cannot be bound: the entry for this computer if a timing program holds
  // one of its link ports, else a warning and nothing. Other network errors are logged and what
  // was collected is returned. Only out-of-memory and the like pass to the caller.
  std::vector<DiscoveredDevice> discover();

  // Parses one datagram (see DiscoveryReplyParser) and logs a rejection. No side effects
  // beyond the log: the charset switches only when the receiver accepts the device.
  DiscoveryReplyResult parse_reply(std::span<const std::uint8_t> datagram,
                                   const Poco::Net::IPAddress& sender) const;

  // Whether a TCP listener cannot be opened on one of the local link ports of the bind address
  // (a timing program on this computer holds it).
  bool local_timing_ports_in_use() const;

  // Ends a running discovery at once (its receiver is joined before discover() returns) and
  // keeps any later one from starting. Safe to call more than once.
  void stop();

  const DeviceDiscoverySettings& settings() const { return settings_; }
  // The charset that decodes product texts.
  const Charset& charset() const { return charset_; }

 private:
  using DeviceMap = std::map<std::string, DiscoveredDevice>;
  class Receiver;

  static std::string device_key(const DiscoveredDevice& device);
  static void switch_charset_for(const DiscoveredDevice& device);

  void send_probe(Poco::Net::DatagramSocket& socket) const;
  void add_local_computer(DeviceMap& devices) const;

  const DeviceDiscoverySettings settings_;
  runtime::Clock& clock_;
  Poco::Logger& logger_;
  const Charset charset_;
  std::stop_source stop_;

  // Serialises discoveries; get_devices holds it around discover(), which takes it again.
  // Taken before state_mutex_.
  std::recursive_mutex discovery_mutex_;

  mutable std::mutex state_mutex_;
  runtime::SteadyTime last_discovery_;  // guarded by state_mutex_
  DeviceList devices_;                  // guarded by state_mutex_
  DeviceList last_devices_;             // guarded by state_mutex_
};

}  // namespace pacenet::timing
