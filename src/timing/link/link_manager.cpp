/*
 * Turns address texts into link sessions, keeps the connected ones by host and reacts to their
 * state events. A new session publishes on link_bus_; its connected event brings it back to
 * on_session_event(), which registers it, and a later link-down event hands it to the reconnector.
 * sessions_ and hosts_ share mutex_, and calls into sessions are made on a copy of the map with
 * the lock released. For a stop that loses nothing, drain_input() comes first, then
 * await_acks_written(), then stop().
 */
#include "timing/link/link_manager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/logging.h"
#include "timing/decode/link_io_exception.h"
#include "timing/link/first_kind_link_session.h"
#include "timing/link/link_session_event.h"
#include "timing/link/second_kind_link_session.h"

namespace pacenet::timing {
namespace {

// A host (no spaces, no colon), optionally ":" and a decimal port.
const std::regex& address_pattern() {
  // Group 1 is the host, group 2 the port digits. At most nine digits match, so the largest value,
  // 999999999, still fits the 32-bit port and the later conversion cannot overflow.
  static const std::regex pattern(R"(^([^\s:]+)(?::([0-9]{1,9}))?$)");
  return pattern;
}

Poco::Net::IPAddress resolve(const std::string& host) {
  Poco::Net::IPAddress address;
  // A literal address needs no name lookup; for a name the first address found is taken. A lookup
  // error and an empty address list both end as LinkIoException.
  if (Poco::Net::IPAddress::tryParse(host, address)) return address;
  try {
    const auto entry = Poco::Net::DNS::hostByName(host);
    if (!entry.addresses().empty()) return entry.addresses().front();
  } catch (const Poco::Exception& e) {
    throw LinkIoException(LinkIoFault::kOther, "Unknown host " + host + ": " + e.displayText());
  }
  throw LinkIoException(LinkIoFault::kOther, "Unknown host " + host + ": no address");
}

}  // namespace

LinkManager::LinkManager(LinkManagerSettings settings)
    : logger_(runtime::get_logger("timing.link.manager")),
      settings_(std::move(settings)),
      // One handler thread: sessions rely on their events arriving in order.
      link_bus_(runtime::EventBus::Options::default_setup("link-bus")),
      discovery_(settings_.discovery, *settings_.clock),
      reconnector_(*this, settings_.reconnect_period, *settings_.clock,
                   settings_.reconnect_jitter) {
  link_bus_.set_error_handler([this](const runtime::EventBus::PublicationError& error) {
    logger_.error("Link bus handler failed for " + error.event_type + ": " + error.message);
  });
  // Subscribes last, when the members the handler uses are built and the error handler is in
  // place.
  subscription_ = link_bus_.subscribe<LinkSessionEvent>(
      [this](const LinkSessionEvent& event) { on_session_event(event); });
}

LinkManager::~LinkManager() { stop(); }

std::shared_ptr<TimingLinkSession> LinkManager::parse_link_address(std::string_view address,
                                                                   std::optional<LinkKind> kind) {
  // The match results point into this string, so it has to live as long as they are read.
  const std::string text(address);
  std::smatch match;
  if (!std::regex_match(text, match, address_pattern())) {
    throw std::invalid_argument("Not a link address (host or host:port): \"" + text + "\"");
  }
  std::string host = match[1].str();
  std::int32_t port = TimingLinkSession::kSecondKindPort;
  if (match[2].matched) {
    const std::string digits = match[2].str();
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The pattern lets "box:0" and "box:70000" through; they are refused here.
    if (port < 1 || port > 65535) {
      throw std::invalid_argument("Link port out of range 1..65535: \"" + text + "\"");
    }
  } else if (kind == LinkKind::kFirstKind) {
    port = TimingLinkSession::kFirstKindPort;
  } else if (!kind) {
    logger_.warning("No port nor kind for " + host + "; using " + std::to_string(port));
  }
  // A kind given by the caller wins over the port: "box:51738" with kFirstKind still makes a
  // session of the first kind. Without a kind, "box:51677" becomes the first kind and "box:6000"
  // the second, with a warning.
  if (!kind) {
    if (port == TimingLinkSession::kFirstKindPort ||
        port == TimingLinkSession::kFirstKindOtherPort) {
      kind = LinkKind::kFirstKind;
    } else {
      if (port != TimingLinkSession::kSecondKindPort) {
        logger_.warning("Port " + std::to_string(port) + " names no link kind; using " +
                        std::string(enum_name(LinkKind::kSecondKind)));
      }
      kind = LinkKind::kSecondKind;
    }
  }
  // Resolved last, so a malformed text or a bad port throws without a name lookup.
  Poco::Net::IPAddress host_address = resolve(host);
  return create_link_session(std::move(host), std::move(host_address), port, *kind);
}

// The session is not registered here; that happens when its connected event arrives on link_bus_.
std::shared_ptr<TimingLinkSession> LinkManager::create_link_session(
    std::string host, Poco::Net::IPAddress host_address, std::int32_t port, LinkKind kind) {
  switch (kind) {
    case LinkKind::kFirstKind:
      return std::make_shared<FirstKindLinkSession>(std::move(host), std::move(host_address), port,
                                                    link_bus_, settings_.session);
    case LinkKind::kSecondKind:
      return std::make_shared<SecondKindLinkSession>(std::move(host), std::move(host_address), port,
                                                     link_bus_, settings_.session);
    case LinkKind::kNotConnectable:
      break;
  }
  throw std::invalid_argument("No link session can be made for link kind " +
                              std::string(enum_name(kind)));
}

std::shared_ptr<TimingLinkSession> LinkManager::get_connected_session() const {
  for (const auto& [host, session] : get_sessions()) {
    if (session->is_link_connected()) return session;
  }
  return nullptr;
}

std::shared_ptr<TimingLinkSession> LinkManager::get_session(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(host);
  return found == sessions_.end() ? nullptr : found->second;
}

// Returns a copy whose shared pointers keep the sessions alive, so callers can walk it while
// others register or remove sessions.
LinkManager::SessionMap LinkManager::get_sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

// A host in this set is one whose lost link may be reconnected; adding it twice changes nothing.
void LinkManager::add_host(const std::string& host) {
  std::lock_guard lock(mutex_);
  hosts_.insert(host);
}

bool LinkManager::has_host(const std::string& host) const {
  std::lock_guard lock(mutex_);
  return hosts_.contains(host);
}

void LinkManager::register_session(const std::shared_ptr<TimingLinkSession>& session) {
  if (!session) return;
  std::shared_ptr<TimingLinkSession> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[session->get_host()];
    // A session that connects again finds itself in the slot and must not be closed. A different
    // one is moved out, so that its close() runs after mutex_ is released.
    if (slot && slot != session) replaced = std::move(slot);
    slot = session;
    hosts_.insert(session->get_host());
  }
  if (replaced) {
    logger_.error("A second session for " + session->get_host() + " replaces the first");
    replaced->close();  // its socket and threads go with it
  }
}

void LinkManager::remove_session(const std::shared_ptr<TimingLinkSession>& session) {
  if (!session) return;
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session->get_host());
  // Compares the session itself, not just the host, so a late removal of a replaced session leaves
  // its successor in place. The host stays in hosts_.
  if (found != sessions_.end() && found->second == session) sessions_.erase(found);
}

void LinkManager::shutdown() {
  // Reconnecting ends first, or the loop could reopen a link that is being closed.
  stop_reconnect();
  for (const auto& [host, session] : get_sessions()) {
    try {
      // Each close has its own try, so one that fails does not keep the rest open.
      session->close();
    } catch (const std::exception& e) {
      logger_.error("Closing the session of " + host + " failed: " + e.what());
    }
  }
}

bool LinkManager::drain_input(runtime::Millis timeout) {
  // One deadline covers all steps: of 1000 ms, a first session that takes 700 leaves 300 for
  // everything after it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  stop_reconnect();
  const SessionMap sessions = get_sessions();
  // All sessions stop reading before the first wait, so none takes in new frames while another is
  // drained.
  for (const auto& [host, session] : sessions) session->stop_reading();
  bool drained = true;
  for (const auto& [host, session] : sessions) {
    if (!session->await_input_handled(runtime::real_time_left(deadline))) {
      logger_.warning(fmt::format("{}: what was read could not be handled before the stop", host));
      drained = false;
    }
  }
  // The bus is awaited after the sessions because they publish to it. The call stands left of &&
  // so that it runs even when a session was not drained in time.
  return link_bus_.await_handled(runtime::real_time_left(deadline)) && drained;
}

bool LinkManager::await_acks_written(runtime::Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool written = true;
  for (const auto& [host, session] : get_sessions()) {
    // The call comes before "&& written", so the remaining sessions are still awaited after one
    // has failed.
    written = session->await_acks_written(runtime::real_time_left(deadline)) && written;
  }
  return written;
}

std::size_t LinkManager::acks_waiting() const {
  std::size_t waiting = 0;
  for (const auto& [host, session] : get_sessions()) waiting += session->acks_waiting();
  return waiting;
}

void LinkManager::stop_reconnect() {
  // The loop is stopped without mutex_ held, since it takes that lock itself when it asks for the
  // connected session.
  reconnector_.stop();
  std::lock_guard lock(mutex_);
  // With no hosts left, a later link-down event fails the has_host() test and starts nothing,
  // although the session is still in the map.
  hosts_.clear();
}

void LinkManager::stop() {
  // The exchange lets one call do the work, so the destructor may follow an explicit stop().
  if (stopped_.exchange(true)) return;
  // Unsubscribing comes first so that links closed by shutdown() do not start the reconnector; the
  // bus goes last because the sessions publish on it until they are closed.
  subscription_.unsubscribe();
  shutdown();
  discovery_.stop();
  link_bus_.shutdown();
}

void LinkManager::on_session_event(const LinkSessionEvent& event) {
  if (!event.session || stopped_) return;
  switch (event.state) {
    case LinkSessionState::kConnected:
      register_session(event.session);
      break;
    case LinkSessionState::kLinkDown: {
      const std::string& host = event.session->get_host();
      // Both tests are needed: the host must still be wanted, and the session must be the one
      // registered. A session that was replaced also loses its link, but must not be reconnected
      // beside its successor.
      if (has_host(host) && get_session(host) == event.session) {
        logger_.warning("Link to " + host + " lost (" + event.detail + "); reconnecting");
        reconnector_.start(event.session);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace pacenet::timing
