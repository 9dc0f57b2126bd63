#include "timing/discovery/local_network.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "runtime/logging.h"

namespace pacenet::timing {
namespace {

// "eth0:1" is an address label of "eth0".
std::string base_name(const char* label) {
  std::string name(label);
  return name.substr(0, name.find(':'));
}

LocalNetwork::Interface& interface_named(std::vector<LocalNetwork::Interface>& all,
                                         const std::string& name) {
  auto found = std::find_if(all.begin(), all.end(), [&](const auto& i) { return i.name == name; });
  if (found != all.end()) return *found;
  auto& added = all.emplace_back();
  added.name = name;
  return added;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

LocalNetwork::LocalNetwork() : logger_(runtime::get_logger(kLoggerName)) {}

std::vector<LocalNetwork::Interface> LocalNetwork::interfaces() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    throw LocalNetworkException("Cannot list the network interfaces: " + errno_text(errno));
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<Interface> all;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    Interface& interface = interface_named(all, base_name(entry->ifa_name));
    interface.up = interface.up || (entry->ifa_flags & IFF_UP) != 0;
    interface.loopback = interface.loopback || (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      Ipv4 address{};
      std::memcpy(address.data(), &in->sin_addr, address.size());
      interface.ipv4_addresses.push_back(address);
    } else if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      if (link->sll_halen == 6) {
        Mac mac{};
        std::memcpy(mac.data(), link->sll_addr, mac.size());
        interface.mac = mac;
      }
    }
  }
  return all;
}

LocalNetwork::Ipv4 LocalNetwork::route_source(const std::string& host, std::uint16_t port) const {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
    throw LocalNetworkException(
        fmt::format("Cannot resolve '{}' to an IPv4 address: {}", host, ::gai_strerror(error)));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  sockaddr_in target{};
  std::memcpy(&target, found->ai_addr, sizeof target);
  target.sin_port = htons(port);

  // Connecting a UDP socket only chooses the route and the source address; nothing is sent.
  const FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    throw LocalNetworkException("Cannot open a socket for the route look-up: " + errno_text(errno));
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    throw LocalNetworkException(fmt::format("No route to '{}' ({}): {}", host,
                                            inet_ntoa(target.sin_addr), errno_text(errno)));
  }
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    throw LocalNetworkException(
        fmt::format("Cannot read the local address towards '{}': {}", host, errno_text(errno)));
  }
  Ipv4 source{};
  std::memcpy(source.data(), &local.sin_addr, source.size());
  return source;
}

LocalIdentity LocalNetwork::identity_for_host(const std::string& host, std::uint16_t port) const {
  LocalIdentity identity;
  identity.ipv4 = route_source(host, port);
  const std::string address = ipv4_text(identity.ipv4);
  const auto all = interfaces();
  const auto holder = std::find_if(all.begin(), all.end(), [&](const Interface& i) {
    return std::find(i.ipv4_addresses.begin(), i.ipv4_addresses.end(), identity.ipv4) !=
           i.ipv4_addresses.end();
  });
  if (holder == all.end()) {
    logger_.warning(fmt::format(
        "No interface holds {}, the local address on the route to '{}'; frames will carry the "
        "MAC address {}",
        address, host, mac_text({})));
    return identity;
  }
  if (!holder->mac || *holder->mac == Mac{}) {
    const std::string text = fmt::format(
        "Interface {} ({}) on the route to '{}' has no hardware address; frames will carry the "
        "MAC address {}",
        holder->name, address, host, mac_text({}));
    // Loopback is the normal way to a timing program on this computer; anything else without a
    // MAC (a tunnel, a point-to-point link) may not be answered by a device.
    if (holder->loopback) {
      logger_.information(text);
    } else {
      logger_.warning(text);
    }
    return identity;
  }
  identity.mac = *holder->mac;
  logger_.debug(fmt::format("Link to '{}' goes through {} ({}, {})", host, holder->name, address,
                            mac_text(identity.mac)));
  return identity;
}

std::string LocalNetwork::mac_text(const Mac& mac) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3],
                     mac[4], mac[5]);
}

std::string LocalNetwork::ipv4_text(const Ipv4& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

}  // namespace pacenet::timing
