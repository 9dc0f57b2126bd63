#pragma once
// Ports for tests. free_port(): one the kernel just handed out and took back. free_fixed_port():
// a free one below the kernel's ephemeral range (32768 and up), for a port that the code under
// test binds itself later — one from the ephemeral range can meanwhile be handed to another
// test's socket, and a relay would then take that for a copy of itself already running.

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <random>

namespace pacenet::test {

inline std::uint16_t free_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

inline std::uint16_t free_fixed_port() {
  static std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 1'000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20'000 + random() % 12'000);
    try {
      Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
      return port;
    } catch (const Poco::Exception&) {
    }
  }
  return free_port();
}

}  // namespace pacenet::test
