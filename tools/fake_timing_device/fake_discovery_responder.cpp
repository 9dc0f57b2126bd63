#include "fake_timing_device/fake_discovery_responder.h"

#include <algorithm>
#include <array>

#include "fake_timing_device/discovery_datagrams.h"

namespace pacenet::tools {

using Poco::Net::SocketAddress;

FakeDiscoveryResponder::FakeDiscoveryResponder(std::vector<Bytes> replies,
                                               const std::string& address)
    : replies_(std::move(replies)), socket_(SocketAddress(address, 0), false) {
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

FakeDiscoveryResponder::~FakeDiscoveryResponder() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<SocketAddress> FakeDiscoveryResponder::await_probes(
    std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return probes_ >= count; })) return std::nullopt;
  return last_source_;
}

std::size_t FakeDiscoveryResponder::probes() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

std::size_t FakeDiscoveryResponder::wrong_probes() const {
  std::lock_guard lock(mutex_);
  return wrong_probes_;
}

void FakeDiscoveryResponder::serve(std::stop_token stop) {
  std::array<std::uint8_t, 2048> buffer{};
  while (!stop.stop_requested()) {
    // Short slices so that a stop is seen soon.
    if (!socket_.poll(Poco::Timespan(20'000), Poco::Net::Socket::SELECT_READ)) continue;
    SocketAddress source;
    const int size = socket_.receiveFrom(buffer.data(), static_cast<int>(buffer.size()), source);
    const Bytes probe(buffer.begin(), buffer.begin() + std::max(size, 0));
    const bool is_probe = probe == discovery::kProbe;
    if (is_probe) {
      for (const auto& reply : replies_) {
        socket_.sendTo(reply.data(), static_cast<int>(reply.size()), source);
      }
    }
    std::lock_guard lock(mutex_);
    if (is_probe) {
      ++probes_;
      last_source_ = source;
    } else {
      ++wrong_probes_;
    }
    changed_.notify_all();
  }
}

}  // namespace pacenet::tools
