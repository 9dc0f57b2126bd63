#pragma once
// The discovery side of a fake timing device: a UDP socket on a loopback address that answers
// each discovery probe (the exact 49 bytes) with fixed reply datagrams, and counts what came.
// Its thread is owned here and joined on destruction. Thread-safe.

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pacenet::tools {

class FakeDiscoveryResponder {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Binds `address`:0 (an ephemeral port) and starts answering.
  explicit FakeDiscoveryResponder(std::vector<Bytes> replies,
                                  const std::string& address = "127.0.0.1");
  ~FakeDiscoveryResponder();
  FakeDiscoveryResponder(const FakeDiscoveryResponder&) = delete;
  FakeDiscoveryResponder& operator=(const FakeDiscoveryResponder&) = delete;

  std::uint16_t port() const { return socket_.address().port(); }

  // Blocks until `count` probes have come (at most `timeout`); the source of the last one, or
  // none when they did not come in time.
  std::optional<Poco::Net::SocketAddress> await_probes(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t probes() const;
  // Datagrams that were not the probe, byte for byte.
  std::size_t wrong_probes() const;

 private:
  void serve(std::stop_token stop);

  const std::vector<Bytes> replies_;
  Poco::Net::DatagramSocket socket_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t probes_ = 0;                // guarded by mutex_
  std::size_t wrong_probes_ = 0;          // guarded by mutex_
  Poco::Net::SocketAddress last_source_;  // guarded by mutex_
  std::jthread thread_;
};

}  // namespace pacenet::tools
