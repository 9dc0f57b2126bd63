/*
 * Sends texts over a WebSocket that is opened when a send finds none, and confirms them in batches
 * by a numbered ping and its pong. Callers take send_mutex_ for a whole send or confirmation,
 * while the client's callbacks take only state_mutex_, so they can report an open, a close or a
 * pong to a caller that waits on state_changed_. Client calls that wait for the client's thread
 * are made without state_mutex_, because the close callback needs it.
 */
#include "cloud/cloud_socket_holder.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "cloud/cloud_channel_exception.h"
#include "runtime/char_text.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

namespace {

// Received texts are only logged; a long one is cut in the log line.
constexpr std::size_t kLoggedChars = 1'000;

}  // namespace

// client_ is the last member to be initialised, so the settings are moved from only after the
// other members have copied what they need.
CloudSocketHolder::CloudSocketHolder(CloudSocketSettings settings, runtime::Clock& clock)
    : address_(settings.address),
      open_timeout_(settings.open_timeout),
      confirm_timeout_(settings.confirm_timeout),
      on_login_refused_(settings.on_login_refused),
      clock_(clock),
      log_(runtime::get_logger("cloud.socket")),
      client_(std::make_unique<CloudSocketClient>(std::move(settings), callbacks())) {}

CloudSocketHolder::~CloudSocketHolder() { stop(); }

CloudSocketClient::Callbacks CloudSocketHolder::callbacks() {
  CloudSocketClient::Callbacks callbacks;
  callbacks.on_open = [this] { on_open(); };
  callbacks.on_message = [this](const std::string& text) {
    const std::string_view logged = runtime::char_substr(text, 0, kLoggedChars);
    log_.information("Cloud channel received: %s%s", std::string(logged),
                     std::string(logged.size() < text.size() ? " …" : ""));
  };
  callbacks.on_close = [this](int code, const std::string& reason) { on_close(code, reason); };
  callbacks.on_pong = [this](const std::string& payload) { on_pong(payload); };
  return callbacks;
}

void CloudSocketHolder::on_open() {
  log_.information("Cloud channel to %s open", address_);
  // Counted before the flag is set, so that whoever sees the flag reads this connection's count.
  std::lock_guard lock(state_mutex_);
  ++opened_;
  connected_ = true;
  state_changed_.notify_all();
}

// The login refusal is reported before closed_ is set, so a send_text waiting for the open throws
// only after that handler has run.
void CloudSocketHolder::on_close(int code, const std::string& reason) {
  if (code == CloudSocketClient::kLoginRefused && on_login_refused_) {
    // An exception let through here would skip the state update below, which wakes the waiting
    // sender.
    try {
      on_login_refused_(reason);
    } catch (const std::exception& e) {
      log_.error("Cloud channel: the refused login could not be reported: %s",
                 std::string(e.what()));
    }
  }
  const bool was_connected = connected_.exchange(false);
  if (was_connected) {
    log_.information("Cloud channel to %s closed (%d): %s", address_, code, reason);
  } else {
    log_.warning("Cloud channel to %s could not be opened (%d): %s", address_, code, reason);
  }
  std::lock_guard lock(state_mutex_);
  closed_ = true;
  last_close_ = fmt::format("{} ({})", reason, code);
  // Outlives a reconnect, unlike closed_: it stays set until a failed send or a confirmation uses
  // it up.
  if (code == CloudSocketClient::kTooBig) refused_too_big_ = true;
  state_changed_.notify_all();
}

void CloudSocketHolder::on_pong(const std::string& payload) {
  // Pongs the relay did not ask for (a heartbeat of the service) carry other payloads.
  std::uint64_t answered = 0;
  // The whole payload must be a number: "12" passes, while "12a" and an empty payload are ignored.
  const auto [end, error] =
      std::from_chars(payload.data(), payload.data() + payload.size(), answered);
  if (error != std::errc() || end != payload.data() + payload.size()) return;
  std::lock_guard lock(state_mutex_);
  // With pong_ 3 and pinged_ 5, the answers 4 and 5 count, while 3 (already answered) and 6 (never
  // sent) do not.
  if (answered <= pong_ || answered > pinged_) return;
  pong_ = answered;
  state_changed_.notify_all();
}

void CloudSocketHolder::send_text(std::string_view text) {
  std::lock_guard send(send_mutex_);
  if (stopped_) {
    throw CloudChannelException(fmt::format("the cloud channel to {} has been stopped", address_));
  }
  // The client's own state is looked at too: a connection may have ended a moment before its
  // close callback has cleared the flag.
  if (!connected_ || client_->state() != CloudSocketClient::State::open) open_connection();
  // Only open_connection() starts connections, and it runs under send_mutex_, so this count still
  // names the connection used below even if that one ends meanwhile.
  std::uint64_t connection = 0;
  {
    std::lock_guard lock(state_mutex_);
    connection = opened_;
  }
  try {
    client_->send_text(text);
  } catch (const CloudChannelException& e) {
    // The caller takes everything since the last confirmation as not delivered.
    unconfirmed_on_.reset();
    unconfirmed_lost_ = false;
    std::lock_guard lock(state_mutex_);
    if (std::exchange(refused_too_big_, false)) throw CloudChannelException(e.what(), true);
    throw;
  }
  // If one text went over connection 1 and the next goes over connection 2, the flag stays set,
  // and confirm_delivery() throws although connection 2 is healthy: its pong would say nothing
  // about the first text.
  if (unconfirmed_on_ && *unconfirmed_on_ != connection) unconfirmed_lost_ = true;
  unconfirmed_on_ = connection;
}

void CloudSocketHolder::confirm_delivery() {
  std::lock_guard send(send_mutex_);
  if (stopped_) {
    throw CloudChannelException(fmt::format("the cloud channel to {} has been stopped", address_));
  }
  if (!unconfirmed_on_) return;
  // The batch is forgotten before its outcome is known, so after a throw the next confirmation
  // covers only texts sent later.
  const std::uint64_t connection = *unconfirmed_on_;
  const bool lost = unconfirmed_lost_;
  unconfirmed_on_.reset();
  unconfirmed_lost_ = false;
  // REQUIRES: state_mutex_ held.
  const auto ended = [&] {
    if (std::exchange(refused_too_big_, false)) {
      return CloudChannelException(
          fmt::format("the cloud service at {} refused a message as too large: {}", address_,
                      last_close_),
          true);
    }
    return CloudChannelException(fmt::format(
        "the cloud channel to {} ended before the service confirmed what it was sent", address_));
  };
  std::uint64_t ping = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (lost || opened_ != connection || closed_ || !connected_) throw ended();
    // Raised before the ping goes out, since on_pong() drops numbers above pinged_ and the answer
    // may come before send_ping() returns. The numbers never restart on a new connection.
    ping = ++pinged_;
  }
  client_->send_ping(std::to_string(ping));
  std::unique_lock lock(state_mutex_);
  const bool settled =
      clock_.wait_until(lock, state_changed_, {}, clock_.deadline_after(confirm_timeout_),
                        [&] { return stopped_ || pong_ >= ping || closed_; });
  // Checked before the other outcomes: a connection that answered and then closed has still
  // confirmed its texts.
  if (pong_ >= ping) {
    refused_too_big_ = false;
    return;
  }
  if (stopped_) {
    throw CloudChannelException(fmt::format("the cloud channel to {} has been stopped", address_));
  }
  if (settled) throw ended();
  // close() waits for the client's thread, whose on_close() locks state_mutex_; keeping the lock
  // would deadlock.
  lock.unlock();
  log_.warning("Cloud channel to %s: no answer to a ping within %ld ms; closing it", address_,
               static_cast<long>(confirm_timeout_.count()));
  client_->close();
  throw CloudChannelException(
      fmt::format("the cloud channel to {} did not confirm delivery within {} ms", address_,
                  confirm_timeout_.count()));
}

// REQUIRES: send_mutex_ held. Running out of time leaves the connect under way, for the next
// send_text() to wait on.
void CloudSocketHolder::open_connection() {
  using State = CloudSocketClient::State;
  // A connect still under way (a slow network) is waited for again rather than started over, and
  // so is one that has opened but whose open callback has not run yet.
  const State state = client_->state();
  if (state != State::connecting && state != State::open) {
    // The old connection's close callback has run when close() returns, so the next one seen
    // belongs to this connect.
    client_->close();
    {
      std::lock_guard lock(state_mutex_);
      // Cleared before connect(), as a connect that fails at once could otherwise have its close
      // report erased, leaving the wait below to run to its time-out.
      closed_ = false;
    }
    log_.debug("Cloud channel connecting to %s", address_);
    client_->connect();
  }
  std::unique_lock lock(state_mutex_);
  const bool settled =
      clock_.wait_until(lock, state_changed_, {}, clock_.deadline_after(open_timeout_),
                        [&] { return stopped_ || connected_ || closed_; });
  if (stopped_) {
    throw CloudChannelException(fmt::format("the cloud channel to {} has been stopped", address_));
  }
  if (!settled) {
    throw CloudChannelException(fmt::format("the cloud channel to {} did not open within {} ms",
                                            address_, open_timeout_.count()));
  }
  if (!connected_) {
    throw CloudChannelException(
        fmt::format("the cloud channel to {} could not be opened: {}", address_, last_close_));
  }
}

bool CloudSocketHolder::await_connected(bool expected, runtime::Millis timeout) {
  std::unique_lock lock(state_mutex_);
  return clock_.wait_for(lock, state_changed_, {}, timeout,
                         [&] { return connected_.load() == expected; });
}

// Does not take send_mutex_, which a waiting sender holds. Notifying under state_mutex_ keeps a
// sender that has just tested stopped_ from missing the wake-up.
void CloudSocketHolder::stop() {
  stopped_ = true;
  {
    std::lock_guard lock(state_mutex_);
    state_changed_.notify_all();
  }
  client_->stop();
}

}  // namespace pacenet::cloud
