#pragma once
// One-shot waiters for one expected reply of the timing system. A caller makes a listener for
// the request it is about to send, registers it at the LinkDataCoordinator, sends, and waits in
// await_reply(). The coordinator hands every link application event to every registered
// listener; the listener that matches (exact event class, same session by identity and, where it
// waits for a record, the same id) opens its latch. A reply that comes before the wait begins is
// kept. A session that goes down or closes while the request waits opens the latch with an error,
// so the caller does not sit out the whole time-out.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "runtime/clock.h"
#include "timing/link/link_detail_reply_event.h"
#include "timing/link/link_entry_reply_event.h"
#include "timing/link/link_live_reply_event.h"
#include "timing/link/link_record_reply_event.h"
#include "timing/link/link_second_key_reply_event.h"
#include "timing/link/link_session_event.h"
#include "timing/link/link_summary_reply_event.h"
#include "timing/link/link_value_reply_event.h"

namespace pacenet::timing {

// Every event of the link bus that a reply listener may need to see.
using LinkReplyEvent = std::variant<LinkRecordReplyEvent, LinkSecondKeyReplyEvent,
                                    LinkSummaryReplyEvent, LinkDetailReplyEvent, LinkLiveReplyEvent,
                                    LinkEntryReplyEvent, LinkValueReplyEvent, LinkSessionEvent>;

// The expected reply did not come in time.
class LinkReplyTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The session on which the request was sent went down or closed before the reply came.
class LinkReplyAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LinkReplyListener {
 public:
  virtual ~LinkReplyListener() = default;
  // Called on the link bus's handler threads; must not throw.
  virtual void on_reply(const LinkReplyEvent& event) = 0;
};

// The latch and the wait that all one-shot listeners share.
class OneShotReplyListener : public LinkReplyListener {
 public:
  // Waits until the reply came (returns), the session dropped (LinkReplyAborted) or `timeout`
  // passed on the clock (LinkReplyTimeout).
  void await_reply(runtime::Millis timeout);
  bool released() const;

  const std::shared_ptr<TimingLinkSession>& session() const { return session_; }

 protected:
  OneShotReplyListener(std::shared_ptr<TimingLinkSession> session, runtime::Clock& clock,
                       std::string what)
      : session_(std::move(session)), clock_(clock), what_(std::move(what)) {}

  // Opens the latch; the first outcome wins, later ones change nothing.
  void release(std::optional<std::string> failure);
  // Opens the latch with an error when `event` reports that our session's link is gone.
  void check_session_drop(const LinkSessionEvent& event);

 private:
  std::shared_ptr<TimingLinkSession> session_;
  runtime::Clock& clock_;
  std::string what_;  // names the awaited reply in error messages
  mutable std::mutex mutex_;
  std::condition_variable_any released_cv_;
  bool released_ = false;               // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_
};

// Waits for one event of class E on its session; with `expected_id`, only for the reply whose
// id (record_id(), or value_id() for a value reply) equals it. No id: any reply of the class.
template <class E>
class ReplyListenerFor final : public OneShotReplyListener {
 public:
  ReplyListenerFor(std::shared_ptr<TimingLinkSession> session,
                   std::optional<std::int64_t> expected_id, runtime::Clock& clock, std::string what)
      : OneShotReplyListener(std::move(session), clock, std::move(what)),
        expected_id_(expected_id) {}

  void on_reply(const LinkReplyEvent& event) override {
    if (const auto* drop = std::get_if<LinkSessionEvent>(&event)) {
      check_session_drop(*drop);
      return;
    }
    const auto* reply = std::get_if<E>(&event);
    if (!reply || !session() || reply->session != session()) return;
    if (expected_id_ && id_of(*reply) != expected_id_) return;
    release(std::nullopt);
  }

  const std::optional<std::int64_t>& expected_id() const { return expected_id_; }

 private:
  static std::optional<std::int64_t> id_of(const E& reply) {
    if constexpr (requires { reply.record_id(); }) {
      return reply.record_id();
    } else if constexpr (requires { reply.value_id(); }) {
      return reply.message ? reply.value_id() : std::nullopt;
    } else {
      return std::nullopt;
    }
  }

  std::optional<std::int64_t> expected_id_;
};

using SummaryReplyListener = ReplyListenerFor<LinkSummaryReplyEvent>;
using FirstKeyReplyListener = ReplyListenerFor<LinkRecordReplyEvent>;
using SecondKeyReplyListener = ReplyListenerFor<LinkSecondKeyReplyEvent>;
using LiveReplyListener = ReplyListenerFor<LinkLiveReplyEvent>;
using DetailReplyListener = ReplyListenerFor<LinkDetailReplyEvent>;
using EntryReplyListener = ReplyListenerFor<LinkEntryReplyEvent>;
using ValueReplyListener = ReplyListenerFor<LinkValueReplyEvent>;

}  // namespace pacenet::timing
