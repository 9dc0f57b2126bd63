#pragma once
// CloudReachability: the upload worker's CloudConnectivity. A thread of its own connects to the
// cloud service's host and port every `period` (for a wss:// address with a TLS handshake that
// verifies the service's certificate, as the channel does) and closes the connection again at
// once; the service counts as reachable while the last attempt succeeded. A change is logged once,
// and the change to reachable calls `on_reachable` (the worker's wake), so that uploads resume as
// soon as the service is back, without a restart and without waiting for a send to try.
//
// Thread-safety: connected() from any thread; start() and stop() from one owner thread.

#include <Poco/Net/Context.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cloud/cloud_connectivity.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

struct CloudReachabilitySettings {
  std::string host;
  std::uint16_t port = 443;
  bool tls = true;
  // PEM file of the trusted certificate authorities; empty: the system's store.
  std::filesystem::path ca_file;
  runtime::Millis period{10'000};
  // The wait between attempts while the service is not reachable (at most `period`): uploads
  // resume this soon after it is back.
  runtime::Millis outage_period{2'000};
  // One TCP connect (real time: it is a network wait, not a pause).
  runtime::Millis connect_timeout{3'000};

  // The host, port and TLS of a ws:// or wss:// address (port 443 or 80 when it names none).
  // Throws std::invalid_argument for another kind of address.
  static CloudReachabilitySettings for_address(const std::string& address,
                                               std::filesystem::path ca_file = {});
};

class CloudReachability final : public CloudConnectivity {
 public:
  // Throws std::invalid_argument when the configured CA file cannot be loaded. The system's CAs
  // (no CA file) are loaded at the first attempt instead: reading the whole store takes tens of
  // milliseconds that the relay's start need not wait for; a failure there makes that attempt fail.
  CloudReachability(CloudReachabilitySettings settings,
                    runtime::Clock& clock = runtime::SystemClock::instance(),
                    std::function<void()> on_reachable = {});
  // stop().
  ~CloudReachability() override;
  CloudReachability(const CloudReachability&) = delete;
  CloudReachability& operator=(const CloudReachability&) = delete;

  bool connected() const override { return reachable_.load(); }

  // Starts the thread, whose first attempt comes at once. Does nothing when started.
  void start();
  // Ends the thread and joins it. Safe to call more than once.
  void stop();
  // One attempt on the calling thread; updates connected() and returns it.
  bool probe_now();

 private:
  void run(std::stop_token stop);
  // The TLS context for settings_; throws std::invalid_argument when its CAs cannot be loaded.
  Poco::Net::Context::Ptr make_context() const;

  const CloudReachabilitySettings settings_;
  runtime::Clock& clock_;
  const std::function<void()> on_reachable_;
  Poco::Logger& log_;
  Poco::Net::Context::Ptr context_;  // for a TLS service; guarded by probe_mutex_ once made
  std::atomic<bool> reachable_{false};
  std::mutex probe_mutex_;  // one attempt at a time; its state change is logged once
  bool known_ = false;      // guarded by probe_mutex_; an attempt has been made
  std::mutex wait_mutex_;
  std::condition_variable_any wait_;  // only a stop ends the wait early
  std::jthread thread_;
};

}  // namespace pacenet::cloud
