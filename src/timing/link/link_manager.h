#pragma once
// LinkManager: owns the relay's link sessions. It makes a session of the right kind from an
// address text ("host" or "host:port"), keeps the sessions by host, hands out the connected one,
// owns the link bus on which every session publishes its application events, owns the device
// discovery, and runs the LinkReconnector when a registered session's link goes down.
//
// The manager listens on its own bus: kConnected registers the session under its host (so a
// session becomes the manager's once it has connected), kLinkDown of a registered session starts
// the reconnector for it.
//
// Reading an address:
// - the text must be a host without spaces or colons, optionally followed by ":" and decimal
//   digits; anything else, and a port outside 1..65535, is std::invalid_argument;
// - without a port: kFirstKind gives 51674, kSecondKind and no kind give 51738;
// - without a kind the port decides: 51674 and 51677 are of the first kind, any other port is of
//   the second kind (a warning names a port that is neither 51738 nor one of the first kind);
// - an unknown host is a LinkIoException; no session is made.
//
// Thread-safety: every operation is safe from any thread; stop() (and the destructor) must not
// run on a thread of the link bus.
#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/discovery/device_discovery.h"
#include "timing/link/link_reconnector.h"
#include "timing/link/timing_link_session.h"
#include "timing/model/link_kind.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

struct LinkSessionEvent;

struct LinkManagerSettings {
  // Given to every session the manager makes (time-outs of the TCP link and the like).
  TimingLinkSessionSettings session;
  runtime::Millis reconnect_period = LinkReconnector::kDefaultPeriod;
  ReconnectJitter reconnect_jitter;
  DeviceDiscoverySettings discovery;
  // The reconnector's and the discovery's clock; must outlive the manager.
  runtime::Clock* clock = &runtime::SystemClock::instance();
};

class LinkManager {
 public:
  using SessionMap = std::map<std::string, std::shared_ptr<TimingLinkSession>>;

  explicit LinkManager(LinkManagerSettings settings = {});
  // Calls stop().
  ~LinkManager();
  LinkManager(const LinkManager&) = delete;
  LinkManager& operator=(const LinkManager&) = delete;

  // A new, unconnected session for `address` (see the header comment). Throws
  // std::invalid_argument for a text that is no address and LinkIoException for an unknown host.
  std::shared_ptr<TimingLinkSession> parse_link_address(
      std::string_view address, std::optional<LinkKind> kind = std::nullopt);
  // A session of `kind`; std::invalid_argument for a kind without a session class.
  std::shared_ptr<TimingLinkSession> create_link_session(std::string host,
                                                         Poco::Net::IPAddress host_address,
                                                         std::int32_t port, LinkKind kind);

  // The first session, in host order, whose link is up; null when none is.
  std::shared_ptr<TimingLinkSession> get_connected_session() const;
  std::shared_ptr<TimingLinkSession> get_session(const std::string& host) const;
  SessionMap get_sessions() const;
  DeviceDiscovery& get_discovery() { return discovery_; }
  runtime::EventBus& get_link_bus() { return link_bus_; }
  LinkReconnector& get_reconnector() { return reconnector_; }

  void add_host(const std::string& host);
  bool has_host(const std::string& host) const;
  // Keeps `session` under its host (a different session already there is replaced, with an
  // error line, and closed).
  void register_session(const std::shared_ptr<TimingLinkSession>& session);
  // Forgets `session` if it is the one kept under its host.
  void remove_session(const std::shared_ptr<TimingLinkSession>& session);
  // Stops reconnecting and closes every session; they stay in the map.
  void shutdown();
  // Stops the reconnector and forgets the hosts, so no lost link is reconnected.
  void stop_reconnect();
  // The first steps of a stop that loses nothing: no session is reconnected any more, every
  // session stops reading, and what they read has been handled on the link bus. Returns whether
  // all of that happened within `timeout`.
  bool drain_input(runtime::Millis timeout);
  // Waits until every session's acknowledgements in line are written (or their line broke).
  bool await_acks_written(runtime::Millis timeout);
  // Acknowledgements that wait for their frame's data, over all sessions.
  std::size_t acks_waiting() const;
  // Stops listening on the bus, shutdown(), stops the discovery and the bus. Safe to call more
  // than once.
  void stop();

 private:
  void on_session_event(const LinkSessionEvent& event);

  Poco::Logger& logger_;
  const LinkManagerSettings settings_;
  mutable std::mutex mutex_;
  SessionMap sessions_;          // guarded by mutex_
  std::set<std::string> hosts_;  // guarded by mutex_
  std::atomic<bool> stopped_{false};
  runtime::EventBus link_bus_;
  DeviceDiscovery discovery_;
  LinkReconnector reconnector_;
  runtime::EventBus::Subscription subscription_;  // last: the handler uses everything above
};

}  // namespace pacenet::timing
