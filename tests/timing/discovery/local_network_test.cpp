#include "timing/discovery/local_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/captured_log.h"

namespace pacenet::timing {
namespace {

using Ipv4 = LocalNetwork::Ipv4;
using Mac = LocalNetwork::Mac;

constexpr Ipv4 kLoopback{127, 0, 0, 1};

// The MAC address as the kernel shows it in sysfs, a source apart from getifaddrs.
std::string sysfs_mac(const std::string& interface) {
  std::ifstream file("/sys/class/net/" + interface + "/address");
  std::string text;
  std::getline(file, text);
  return text;
}

TEST(LocalNetwork, ListsLoopbackWithItsAddressAndAZeroMac) {
  const LocalNetwork network;
  const auto all = network.interfaces();
  const auto lo = std::find_if(all.begin(), all.end(), [](const auto& i) { return i.loopback; });
  ASSERT_NE(lo, all.end());
  EXPECT_TRUE(lo->up);
  EXPECT_NE(std::find(lo->ipv4_addresses.begin(), lo->ipv4_addresses.end(), kLoopback),
            lo->ipv4_addresses.end());
  EXPECT_EQ(lo->mac.value_or(Mac{}), Mac{});
  for (const auto& interface : all) {
    SCOPED_TRACE(interface.name);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const auto& i) { return i.name == interface.name; }),
              1);
    if (interface.mac) {
      EXPECT_EQ(LocalNetwork::mac_text(*interface.mac), sysfs_mac(interface.name));
    }
  }
}

TEST(LocalNetwork, LoopbackHostGivesTheLoopbackIdentityWithAClearLogLine) {
  test::CapturedLog log(std::string(LocalNetwork::kLoggerName));
  const LocalNetwork network;
  for (const std::string host : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    const LocalIdentity identity = network.identity_for_host(host, 51738);
    EXPECT_EQ(identity.ipv4[0], 127);
    EXPECT_EQ(identity.mac, Mac{});
    EXPECT_EQ(identity.session_id, (std::array<std::uint8_t, 4>{}));
  }
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "no hardware address").size(), 2u);
}

// Whatever interfaces this machine has: the route to an interface's own address starts at that
// address, so the identity must carry that interface's MAC. The route look-up sends nothing.
TEST(LocalNetwork, RouteToEachOwnAddressGivesThatInterfacesMac) {
  const LocalNetwork network;
  std::size_t checked = 0;
  for (const auto& interface : network.interfaces()) {
    if (!interface.up || interface.loopback || !interface.mac) continue;
    for (const auto& address : interface.ipv4_addresses) {
      SCOPED_TRACE(interface.name + " " + LocalNetwork::ipv4_text(address));
      const auto identity = network.identity_for_host(LocalNetwork::ipv4_text(address));
      EXPECT_EQ(identity.ipv4, address);
      EXPECT_EQ(LocalNetwork::mac_text(identity.mac), sysfs_mac(interface.name));
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no interface with an IPv4 and a MAC besides loopback";
}

TEST(LocalNetwork, AHostThatDoesNotResolveIsReported) {
  const LocalNetwork network;
  EXPECT_THROW(network.identity_for_host(""), LocalNetworkException);
}

// Interfaces and routes given by the test, to reach the cases a real machine may not have.
class ScriptedNetwork final : public LocalNetwork {
 public:
  ScriptedNetwork(std::vector<Interface> interfaces, Ipv4 source)
      : interfaces_(std::move(interfaces)), source_(source) {}
  std::vector<Interface> interfaces() const override { return interfaces_; }
  Ipv4 route_source(const std::string&, std::uint16_t) const override { return source_; }

 private:
  std::vector<Interface> interfaces_;
  Ipv4 source_;
};

LocalNetwork::Interface interface(std::string name, std::vector<Ipv4> addresses,
                                  std::optional<Mac> mac, bool loopback = false) {
  LocalNetwork::Interface i;
  i.name = std::move(name);
  i.ipv4_addresses = std::move(addresses);
  i.mac = mac;
  i.up = true;
  i.loopback = loopback;
  return i;
}

TEST(LocalNetwork, IdentityTakesTheMacOfTheInterfaceHoldingTheRouteSource) {
  constexpr Mac kFirst{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  constexpr Mac kSecond{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
  const std::vector<LocalNetwork::Interface> machine{
      interface("lo", {kLoopback}, Mac{}, true),
      interface("eth0", {{10, 0, 0, 5}}, kFirst),
      interface("eth1", {{172, 16, 0, 9}, {192, 168, 4, 1}}, kSecond),
      interface("tun0", {{10, 8, 0, 2}}, std::nullopt),
  };
  struct Case {
    Ipv4 source;
    Mac mac;
    Poco::Message::Priority level;  // of the line on the missing MAC; trace for none
  };
  const std::vector<Case> cases{
      {{10, 0, 0, 5}, kFirst, Poco::Message::PRIO_TRACE},
      {{192, 168, 4, 1}, kSecond, Poco::Message::PRIO_TRACE},  // a second address
      {{10, 8, 0, 2}, Mac{}, Poco::Message::PRIO_WARNING},     // a tunnel has no MAC
      {{10, 9, 9, 9}, Mac{}, Poco::Message::PRIO_WARNING},     // no interface holds it
      {kLoopback, Mac{}, Poco::Message::PRIO_INFORMATION},
  };
  for (const auto& c : cases) {
    const std::string source = LocalNetwork::ipv4_text(c.source);
    SCOPED_TRACE(source);
    test::CapturedLog log(std::string(LocalNetwork::kLoggerName));
    const ScriptedNetwork network(machine, c.source);
    const auto identity = network.identity_for_host("timing-host");
    EXPECT_EQ(identity.ipv4, c.source);
    EXPECT_EQ(identity.mac, c.mac);
    std::size_t lines = 0;
    for (const auto& message : log.messages()) {
      if (message.getPriority() > Poco::Message::PRIO_INFORMATION) continue;
      EXPECT_EQ(message.getPriority(), c.level) << message.getText();
      EXPECT_NE(message.getText().find(source), std::string::npos) << message.getText();
      EXPECT_NE(message.getText().find("timing-host"), std::string::npos) << message.getText();
      ++lines;
    }
    EXPECT_EQ(lines, c.level == Poco::Message::PRIO_TRACE ? 0u : 1u);
  }
}

}  // namespace
}  // namespace pacenet::timing
