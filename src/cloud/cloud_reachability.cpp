/*
 * Opens a connection to the service and closes it again, and keeps the outcome as a flag that
 * other threads read without a lock. The loop in run() calls probe_now(), then waits for a time
 * chosen from the flag. probe_now() may also be called directly, so probe_mutex_ serialises the
 * attempts and guards the TLS context and the first-attempt mark. Failures to connect become a
 * false result and a logged reason instead of an exception.
 */
#include "cloud/cloud_reachability.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "cloud/ssl_library.h"
#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::cloud {

CloudReachabilitySettings CloudReachabilitySettings::for_address(const std::string& address,
                                                                 std::filesystem::path ca_file) {
  Poco::URI uri;
  try {
    uri = Poco::URI(address);
  } catch (const Poco::Exception& e) {
    throw std::invalid_argument("cloud address '" + address + "': " + e.displayText());
  }
  if ((uri.getScheme() != "wss" && uri.getScheme() != "ws") || uri.getHost().empty()) {
    throw std::invalid_argument("cloud address '" + address + "' is not ws://host or wss://host");
  }
  CloudReachabilitySettings settings;
  settings.host = uri.getHost();
  settings.tls = uri.getScheme() == "wss";
  settings.port = uri.getPort() != 0 ? uri.getPort() : (settings.tls ? 443 : 80);
  settings.ca_file = std::move(ca_file);
  return settings;
}

CloudReachability::CloudReachability(CloudReachabilitySettings settings, runtime::Clock& clock,
                                     std::function<void()> on_reachable)
    : settings_(std::move(settings)),
      clock_(clock),
      on_reachable_(std::move(on_reachable)),
      log_(runtime::get_logger("cloud.reachability")) {
  if (settings_.tls && !settings_.ca_file.empty()) context_ = make_context();
}

Poco::Net::Context::Ptr CloudReachability::make_context() const {
  try {
    return SslLibrary::client_context(settings_.ca_file);
  } catch (const Poco::Exception& e) {
    throw std::invalid_argument((settings_.ca_file.empty()
                                     ? std::string("the system's CAs")
                                     : "CA file " + settings_.ca_file.string()) +
                                " cannot be loaded: " + e.displayText());
  }
}

CloudReachability::~CloudReachability() { stop(); }

void CloudReachability::start() {
  // A joined thread is no longer joinable, so start() works again after stop().
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void CloudReachability::stop() {
  if (!thread_.joinable()) return;
  // The stop ends the pause between attempts, but not an attempt under way: the join then lasts
  // until that attempt returns.
  thread_.request_stop();
  thread_.join();
}

bool CloudReachability::probe_now() {
  std::lock_guard guard(probe_mutex_);
  bool reachable = false;
  std::string why;
  try {
    const Poco::Timespan timeout(
        static_cast<Poco::Timespan::TimeDiff>(settings_.connect_timeout.count() * 1'000));
    // When this throws, context_ stays null and the next attempt loads the CAs again.
    if (settings_.tls && !context_) context_ = make_context();
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress(settings_.host, settings_.port), timeout);
    if (context_) {
      // A whole handshake and a close_notify: the service sees a client that had nothing to
      // ask, not a broken handshake.
      socket.setReceiveTimeout(timeout);
      socket.setSendTimeout(timeout);
      Poco::Net::SecureStreamSocket tls =
          Poco::Net::SecureStreamSocket::attach(socket, settings_.host, context_);
      tls.close();
    } else {
      socket.close();
    }
    reachable = true;
  } catch (const Poco::Exception& e) {
    why = e.displayText();
  } catch (const std::exception& e) {
    why = e.what();
  }
  // The first attempt counts as a change whatever its result. Otherwise a service that is down
  // from the start would go unlogged, because reachable_ begins as false.
  const bool changed = !known_ || reachable != reachable_.load();
  known_ = true;
  reachable_.store(reachable);
  if (changed) {
    if (reachable) {
      log_.information(
          fmt::format("Cloud service {}:{} is reachable", settings_.host, settings_.port));
    } else {
      log_.warning(fmt::format("Cloud service {}:{} is not reachable: {}", settings_.host,
                               settings_.port, why));
    }
  }
  // Runs on the probing thread with probe_mutex_ held, so the callback must not call probe_now().
  // The new state is already stored when it runs.
  if (changed && reachable && on_reachable_) on_reachable_();
  return reachable;
}

void CloudReachability::run(std::stop_token stop) {
  runtime::set_current_thread_name("cloud-reach");
  while (!stop.stop_requested()) {
    // An exception leaving a thread's function would end the program. One thrown by on_reachable_
    // passes through probe_now() and is caught here.
    try {
      probe_now();
    } catch (const std::exception& e) {
      log_.error(fmt::format("Cloud reachability check failed: {}", e.what()));
    } catch (...) {
      log_.error("Cloud reachability check failed");
    }
    std::unique_lock lock(wait_mutex_);
    // The shorter wait applies during an outage: 2 s against 10 s with the defaults. With a period
    // of 1 s, the minimum keeps the outage wait at 1 s too.
    const runtime::Millis wait =
        reachable_.load() ? settings_.period : std::min(settings_.period, settings_.outage_period);
    clock_.wait_for(lock, wait_, stop, wait, [] { return false; });
  }
}

}  // namespace pacenet::cloud
