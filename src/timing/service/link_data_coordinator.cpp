/*
 * Turns what arrives on the link bus into stored records, listener calls, selection moves and
 * announcements. The constructor ties an event class to its handler, and the handlers run their
 * calls to the sink, the listeners and the selection through a Steps object. Replies go to the
 * sink first and then to the listeners. Value lists, record updates and record lists also pass
 * through the normaliser, whose key travels with the built item so that the filing can be undone
 * if the sink fails. The listener list is replaced as a whole under mutex_, and stop() must finish
 * before the collaborators are destroyed.
 */
#include "timing/service/link_data_coordinator.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "runtime/logging.h"
#include "timing/link/link_device_status_event.h"
#include "timing/link/link_notice_event.h"
#include "timing/link/link_ready_event.h"
#include "timing/link/link_status_event.h"
#include "timing/link/link_value_list_event.h"
#include "timing/link/timing_link_session.h"
#include "timing/model/record_event_fields.h"
#include "timing/service/app_control_event.h"
#include "timing/service/link_data_event.h"
#include "timing/service/link_record_category.h"

namespace pacenet::timing {
namespace {

// Rethrowing is the only standard way to look inside an exception_ptr. `error` must not be null;
// the callers in Steps pass std::current_exception() from inside a catch block.
std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

// Runs the steps of one handler: a step that throws is logged and remembered, the next steps
// still run, and finish() rethrows the first failure for the bus to report.
class LinkDataCoordinator::Steps {
 public:
  // `handler` is kept as a view, so the text must outlive the Steps object; the handlers pass
  // string literals.
  Steps(Poco::Logger& log, std::string_view handler) : log_(log), handler_(handler) {}

  // The result is wrapped once more, so a step that itself returns an optional yields two levels:
  // an empty outer one means the step threw, an empty inner one means it ran and found nothing.
  // Callers test both before they use the value.
  template <class F>
  auto run(std::string_view step, F&& f) -> std::optional<std::invoke_result_t<F>>
  requires(!std::is_void_v<std::invoke_result_t<F>>) {
    try {
      return std::forward<F>(f)();
    } catch (...) {
      failed(step, std::current_exception());
      return std::nullopt;
    }
  }

  // Steps without a result need their own overload, because std::optional<void> is not a valid
  // type.
  template <class F>
  void run(std::string_view step, F&& f) requires std::is_void_v<std::invoke_result_t<F>> {
    try {
      std::forward<F>(f)();
    } catch (...) {
      failed(step, std::current_exception());
    }
  }

  void failed(std::string_view step, std::exception_ptr error) {
    log_.error(fmt::format("Link data ({}): {} failed: {}", handler_, step, what_of(error)));
    // Later failures are logged but not stored, so finish() reports the one that came first.
    if (!first_) first_ = error;
  }

  // Has to be the last call of a handler: when a step failed it throws, and whatever follows it
  // would be skipped.
  void finish() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  Poco::Logger& log_;
  std::string_view handler_;
  std::exception_ptr first_;
};

LinkDataCoordinator::Registration& LinkDataCoordinator::Registration::operator=(
    Registration&& other) noexcept {
  // Without this test a self-move would release the listener and leave the registration empty.
  if (this != &other) {
    // The listener held so far is removed first; overwriting the members without this would leave
    // it registered with nobody to remove it.
    release();
    coordinator_ = std::exchange(other.coordinator_, nullptr);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

void LinkDataCoordinator::Registration::release() noexcept {
  // Both are null in a default-constructed, moved-from or already released registration, which
  // makes release() harmless to repeat.
  if (coordinator_ && listener_) {
    try {
      coordinator_->remove_listener(listener_);
    } catch (...) {
      // Only an allocation can fail here; the listener then stays, which a one-shot one survives.
    }
  }
  coordinator_ = nullptr;
  listener_.reset();
}

// The normaliser is built from the member settings_, since the parameter has been moved from by
// then; settings_ must therefore stay declared before normalizer_. The listener list starts as an
// empty list rather than null, because snapshot() results are dereferenced unchecked. Subscribing
// comes last, as a handler may run as soon as its subscription exists.
LinkDataCoordinator::LinkDataCoordinator(runtime::EventBus& link_bus, LinkDataSink* sink,
                                         LinkSelectionControl* selection,
                                         runtime::EventBus* application_bus,
                                         runtime::EventBus* data_bus, runtime::Clock& clock,
                                         LinkDataCoordinatorSettings settings)
    : sink_(sink),
      selection_(selection),
      application_bus_(application_bus),
      data_bus_(data_bus),
      clock_(clock),
      settings_(std::move(settings)),
      log_(runtime::get_logger("timing.link.data")),
      normalizer_(settings_.normalizer),
      listeners_(std::make_shared<const ListenerList>()) {
  // The plain reply handlers: one subscription per reply class without a handler of its own.
  subscribe<LinkRecordReplyEvent>(link_bus, [this](const auto& e) { handle(e); });
  subscribe<LinkSecondKeyReplyEvent>(link_bus, [this](const auto& e) { handle(e); });
  subscribe<LinkDetailReplyEvent>(link_bus, [this](const auto& e) { handle(e); });
  subscribe<LinkLiveReplyEvent>(link_bus, [this](const auto& e) { handle(e); });
  subscribe<LinkEntryReplyEvent>(link_bus, [this](const auto& e) { handle(e); });
  // From here on the events have handlers of their own, because they do more than store and
  // dispatch.
  subscribe<LinkSummaryReplyEvent>(link_bus, [this](const auto& e) { on_summary(e); });
  subscribe<LinkValueReplyEvent>(link_bus, [this](const auto& e) { on_value_reply(e); });
  subscribe<LinkSessionEvent>(link_bus, [this](const auto& e) { on_session(e); });
  subscribe<LinkStatusEvent>(link_bus, [this](const auto& e) { on_record_update(e); });
  subscribe<LinkNoticeEvent>(link_bus, [this](const auto& e) { on_detail_list(e); });
  subscribe<LinkValueListEvent>(link_bus, [this](const auto& e) { on_record_list(e); });
  subscribe<LinkDeviceStatusEvent>(link_bus, [this](const auto& e) { on_device_status(e); });
  subscribe<LinkReadyEvent>(link_bus, [this](const auto& e) { on_ready(e); });
}

template <class E, class H>
void LinkDataCoordinator::subscribe(runtime::EventBus& link_bus, H handler) {
  // Once the handler has run, its frame's acknowledgement waits only for what it handed to the
  // sink (a failure to hand it on has failed the ack already).
  subscriptions_.push_back(link_bus.subscribe<E>([handler = std::move(handler)](const E& event) {
    // The destructor does the acknowledging, so handled() is called even when the handler leaves
    // by the exception that finish() rethrows. Event classes without an `ack` member compile to an
    // empty destructor.
    struct Handled {
      const E& event;
      ~Handled() {
        if constexpr (requires { event.ack; }) {
          if (event.ack) event.ack->handled();
        }
      }
    } handled{event};
    handler(event);
  }));
}

// The subscribed handlers capture `this`, so they must have ended before the members are
// destroyed.
LinkDataCoordinator::~LinkDataCoordinator() { stop(); }

void LinkDataCoordinator::add_listener(ListenerPtr listener) {
  if (!listener) return;
  std::lock_guard lock(mutex_);
  // The change is made on a copy, since a dispatch on another thread may be walking the current
  // list without the lock.
  auto next = std::make_shared<ListenerList>(*listeners_);
  next->push_back(std::move(listener));
  listeners_ = std::move(next);
}

void LinkDataCoordinator::remove_listener(const ListenerPtr& listener) {
  std::lock_guard lock(mutex_);
  auto found = std::find(listeners_->begin(), listeners_->end(), listener);
  if (found == listeners_->end()) return;
  auto next = std::make_shared<ListenerList>(*listeners_);
  // The copy has the same order, so the offset found in the old list is valid in the new one,
  // while the old iterator is not. Only the first match goes: removing A from [A, B, A] leaves [B,
  // A].
  next->erase(next->begin() + (found - listeners_->begin()));
  listeners_ = std::move(next);
}

LinkDataCoordinator::Registration LinkDataCoordinator::register_listener(ListenerPtr listener) {
  if (!listener) return {};
  // Passes a copy of the pointer, so the list and the registration share the listener and
  // remove_listener() can find it by comparing pointers.
  add_listener(listener);
  return Registration(this, std::move(listener));
}

std::size_t LinkDataCoordinator::listener_count() const { return snapshot()->size(); }

// The lock covers only the copying of the pointer. The returned pointer keeps that list, and the
// listeners in it, alive even if another thread replaces the list meanwhile.
std::shared_ptr<const LinkDataCoordinator::ListenerList> LinkDataCoordinator::snapshot() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

// Throws the first listener's failure to the caller, but only after the remaining listeners have
// been called.
void LinkDataCoordinator::dispatch(const LinkReplyEvent& event) const {
  Steps steps(log_, "dispatch");
  dispatch_in(steps, event);
  steps.finish();
}

void LinkDataCoordinator::dispatch_in(Steps& steps, const LinkReplyEvent& event) const {
  // One listener that throws must not keep the event from the ones after it.
  const auto listeners = snapshot();
  for (const auto& listener : *listeners) {
    steps.run("a reply listener", [&] { listener->on_reply(event); });
  }
}

void LinkDataCoordinator::keep(Steps& steps, LinkDataItem item,
                               std::optional<LinkValueNormalizer::Key> filed) {
  if (!sink_) return;
  // Copied before the item is moved into the sink, because the catch block below still needs it.
  const std::shared_ptr<DurableAck> ack = item.ack;
  if (filed && item.upload) {
    // The key is captured by value, as the sink may run this callback after keep() has returned.
    // The callback also uses `this`, so the coordinator must still exist then.
    item.on_lost = [this, key = *filed] { normalizer_.unfile(key); };
  }
  steps.run("keeping a record", [&] {
    try {
      sink_->keep(std::move(item));
    } catch (const std::exception& e) {
      // The acknowledgement is failed and the filing undone before the rethrow. If the key stayed
      // filed, the normaliser would still count the record as known when the device sends it
      // again.
      if (ack) ack->fail(e.what());
      if (filed) normalizer_.unfile(*filed);
      throw;
    }
  });
}

// Requires a non-null sink_, which the callers check. A failed store also fails the reply's
// acknowledgement, then rethrows so that the surrounding step logs and remembers it.
void LinkDataCoordinator::store_reply(Steps& steps, const LinkReplyEvent& event,
                                      std::string_view step) {
  steps.run(step, [&] {
    try {
      sink_->on_link_data(event);
    } catch (const std::exception& e) {
      // The acknowledgement sits in the concrete reply, so the variant has to be visited;
      // alternatives without an `ack` member are passed over.
      std::visit(
          [&](const auto& reply) {
            if constexpr (requires { reply.ack; }) {
              if (reply.ack) reply.ack->fail(e.what());
            }
          },
          event);
      throw;
    }
  });
}

void LinkDataCoordinator::select(Steps& steps, std::int64_t record_id) {
  if (!selection_) return;
  steps.run("moving the selection", [&] { selection_->select_record(record_id); });
}

void LinkDataCoordinator::announce(AppControlKind kind) {
  if (application_bus_) application_bus_->publish_async(AppControlEvent(kind));
}

// Storing comes before dispatching because listeners read the reply's data from the store. They
// are called even if storing failed.
void LinkDataCoordinator::handle(const LinkReplyEvent& event) {
  Steps steps(log_, "reply");
  if (log_.debug()) log_.debug(fmt::format("Link reply (class {}) arrived", event.index()));
  if (sink_) store_reply(steps, event, "storing the reply");
  dispatch_in(steps, event);
  steps.finish();
}

void LinkDataCoordinator::on_summary(const LinkSummaryReplyEvent& event) {
  Steps steps(log_, "summary");
  log_.debug(fmt::format("Summary reply of {} rows arrived", event.count()));
  if (sink_) store_reply(steps, LinkReplyEvent(event), "storing the summary");
  dispatch_in(steps, LinkReplyEvent(event));
  if (selection_) {
    const auto current =
        sink_ ? steps.run("finding the current record", [&] { return sink_->current_record_id(); })
              : std::nullopt;
    // The two levels separate a failed look-up from an empty store, but both clear the selection,
    // as does a missing sink. A current record id of 42 selects 42.
    select(steps, current && *current ? **current : LinkSelectionControl::kNoSelection);
  }
  steps.finish();
}

void LinkDataCoordinator::on_value_reply(const LinkValueReplyEvent& event) {
  Steps steps(log_, "value list");
  // A reply without a message has nothing to store or normalise, yet the listeners still get it.
  if (!event.message) {
    dispatch_in(steps, LinkReplyEvent(event));
    steps.finish();
    return;
  }
  const ValueListMessage& message = *event.message;
  log_.debug(fmt::format("Value list of record {} (kind {}) arrived", message.record_id,
                         message.kind_code));
  if (sink_) {
    store_reply(steps, LinkReplyEvent(event), "storing the value list");
    auto normalized = normalizer_.value_list(message, clock_.now_utc_ms());
    const auto owner =
        steps.run("finding the owner", [&] { return sink_->owner_of(message.record_id); });
    // The item is handed on even when the owner look-up failed or found none; it then carries no
    // owner. Upload needs both conditions: with the default value_kind_code of 2, a list of kind 2
    // that the normaliser forwards is queued, while one of kind 3 goes to the sink with upload
    // off.
    keep(steps,
         LinkDataItem{
             std::move(normalized.record), message.record_id, owner ? *owner : std::nullopt,
             message.kind_code == settings_.value_kind_code && normalized.forward, event.ack},
         normalized.key);
  }
  dispatch_in(steps, LinkReplyEvent(event));
  steps.finish();
}

void LinkDataCoordinator::on_record_update(const LinkStatusEvent& event) {
  if (!event.message) return;
  Steps steps(log_, "record");
  const RecordUpdateMessage& record = *event.message;
  if (log_.debug()) {
    log_.debug(fmt::format("Record event: kind {}, number {}, id {}, name '{}'", record.state_code,
                           record.number, record.record_id, record.text));
  }
  const auto category = link_record_category(record.state_code);
  // A lambda, so that the store is asked only in the categories that need an owner. A failed
  // look-up and an unknown owner both come out as none.
  const auto owner_of = [&]() -> std::optional<std::int64_t> {
    if (!sink_) return std::nullopt;
    const auto owner =
        steps.run("finding the owner", [&] { return sink_->owner_of(record.record_id); });
    return owner ? *owner : std::nullopt;
  };
  // Builds, normalises and keeps one stamped record. The owner is passed in, so that the kClosed
  // case can use the same look-up for the hook as well.
  const auto stamped = [&](bool second_state, std::optional<std::int64_t> owner) {
    RecordEventFields fields{record.number, record.text, owner};
    StampedRecord built = second_state
                              ? mapper_.stamped_record_in_second_state(fields, clock_.now_utc_ms())
                              : mapper_.stamped_record_from_event(fields, clock_.now_utc_ms());
    auto normalized = normalizer_.record(std::move(built), record.record_id);
    keep(steps,
         LinkDataItem{std::move(normalized.record), record.record_id, owner, normalized.forward,
                      event.ack},
         normalized.key);
  };
  // A kind code without a category is treated as kLogged; `category` itself stays empty, which
  // lets that case word its log line differently.
  switch (category.value_or(LinkRecordCategory::kLogged)) {
    case LinkRecordCategory::kStampedFirst:
    case LinkRecordCategory::kStampedSecond:
      stamped(false, owner_of());
      break;
    case LinkRecordCategory::kReset:
      log_.information(
          fmt::format("The timing system reset its data (record {})", record.record_id));
      announce(AppControlKind::kLinkDataC);
      if (selection_) {
        // The session call is a step of its own, so a failure there does not stop the selection
        // from being cleared and the count refreshed. There may be no current session.
        steps.run("telling the session", [&] {
          if (const auto session = selection_->current_session()) session->send_mode_switch();
        });
      }
      select(steps, LinkSelectionControl::kNoSelection);
      if (selection_) steps.run("refreshing the count", [&] { selection_->refresh_count(); });
      break;
    case LinkRecordCategory::kLookup: {
      log_.debug(fmt::format("Record {} named by the timing system", record.record_id));
      // Ids of zero or below are not looked up.
      if (!sink_ || record.record_id <= 0) break;
      const auto stored =
          steps.run("looking the record up", [&] { return sink_->is_stored(record.record_id); });
      // `stored` holds a bool inside an optional, so testing it alone would also accept a record
      // that is not stored.
      if (stored && *stored) {
        log_.debug(fmt::format("Record {} is stored; announcing it", record.record_id));
        if (data_bus_) {
          data_bus_->publish(LinkDataEvent{LinkDataEventKind::kRecordFound, record.record_id});
        }
      }
      break;
    }
    case LinkRecordCategory::kSelectFirst:
    case LinkRecordCategory::kSelectSecond:
      select(steps, record.record_id);
      break;
    case LinkRecordCategory::kClosed: {
      log_.information(fmt::format("Record {} closed", record.record_id));
      select(steps, LinkSelectionControl::kNoSelection);
      // Looked up once and used twice, for the stamped record and for the hook, which gets
      // kNoSelection in place of an unknown owner.
      const auto owner = owner_of();
      stamped(true, owner);
      if (selection_) {
        steps.run("telling the hook", [&] {
          selection_->forward_to_hook(record.state_code,
                                      owner.value_or(LinkSelectionControl::kNoSelection),
                                      record.record_id);
        });
      }
      break;
    }
    case LinkRecordCategory::kLogged:
      log_.debug(fmt::format("Record event {} of kind {} ({}): number {}, name '{}'",
                             record.record_id, record.state_code,
                             category ? "logged only" : "unknown kind", record.number,
                             record.text));
      break;
    // Reached by kPlain4 to kPlain9. The name must begin with the prefix and hold the marker
    // somewhere: with the default settings "@@lane 4 #select" selects the record, and "lane 4
    // #select" does nothing.
    default:
      if (record.text.starts_with(settings_.reserved_prefix) &&
          record.text.find(settings_.reserved_marker) != std::string::npos) {
        if (log_.debug()) {
          log_.debug(fmt::format("Record {} asks to be selected", record.record_id));
        } else {
          log_.information("A record asks to be selected");
        }
        select(steps, record.record_id);
      }
      break;
  }
  steps.finish();
}

void LinkDataCoordinator::on_detail_list(const LinkNoticeEvent& event) {
  Steps steps(log_, "detail list");
  const std::int64_t record_id = event.value;
  log_.debug(fmt::format("Detail list of record {} arrived", record_id));
  if (!sink_) return;
  const auto owner = steps.run("finding the owner", [&] { return sink_->owner_of(record_id); });
  // The count is asked of the owner but published under the record's own id: if record 7 belongs
  // to record 3 and that one carries 12 entries, the event holds {7, 12}.
  if (owner && *owner) {
    const auto count =
        steps.run("finding the entry count", [&] { return sink_->entry_count_of(**owner); });
    // `*count` is still an optional here, so this tests whether a count is known; a known count of
    // 0 is published too.
    if (count && *count && data_bus_) {
      data_bus_->publish(
          LinkDataEvent{LinkDataEventKind::kEntryCount, LinkEntryCount{record_id, **count}});
    }
  }
  steps.finish();
}

void LinkDataCoordinator::on_record_list(const LinkValueListEvent& event) {
  if (!event.message) return;
  Steps steps(log_, "record list");
  const RecordListMessage& list = *event.message;
  log_.debug(
      fmt::format("Record list of group {} with {} records", list.group_id, list.records.size()));
  // The emptiness test has to come before back(), which is undefined on an empty vector.
  if (list.records.empty() || !sink_) return;
  // The list carries the state of its group up to its last record; that one is what counts.
  const RecordFrameEntry& last = list.records.back();
  // The owner is looked up by the group's id, while the item's source id below is the last
  // record's first_number.
  const auto owner = steps.run("finding the owner", [&] { return sink_->owner_of(list.group_id); });
  auto normalized = normalizer_.list_entry(last, list.group_id, clock_.now_utc_ms());
  keep(steps,
       LinkDataItem{std::move(normalized.record), last.first_number, owner ? *owner : std::nullopt,
                    normalized.forward, event.ack},
       normalized.key);
  steps.finish();
}

void LinkDataCoordinator::on_device_status(const LinkDeviceStatusEvent& event) {
  Steps steps(log_, "device status");
  log_.debug("Device status arrived");
  if (sink_ && event.message) {
    steps.run("handing on the status", [&] { sink_->on_device_status(*event.message); });
  }
  // Announced even when the event had no message or the sink's step failed.
  announce(AppControlKind::kLinkDataD);
  steps.finish();
}

void LinkDataCoordinator::on_ready(const LinkReadyEvent& event) {
  // The tests run left to right, so a missing message or header gives "?" instead of a null
  // dereference.
  const std::string name =
      event.message && event.message->header ? event.message->header->name : std::string("?");
  log_.information(fmt::format("Timing system '{}' is ready", name));
  announce(AppControlKind::kLinkDataA);
}

void LinkDataCoordinator::on_session(const LinkSessionEvent& event) {
  Steps steps(log_, "session");
  // Listeners get session events of every state; only a link that went down or closed goes on to
  // clear the selection and announce it.
  dispatch_in(steps, LinkReplyEvent(event));
  if (event.state == LinkSessionState::kLinkDown || event.state == LinkSessionState::kClosed) {
    log_.information(fmt::format("Link of {} ended: {}",
                                 event.session ? event.session->get_host() : std::string("?"),
                                 event.detail));
    select(steps, LinkSelectionControl::kNoSelection);
    announce(AppControlKind::kLinkDataB);
  }
  steps.finish();
}

// The subscriptions are swapped out under the lock and ended after it is released, because
// unsubscribing waits for running handlers and the lock should not be held that long. A later call
// finds the vector empty and does nothing.
void LinkDataCoordinator::stop() {
  std::vector<runtime::EventBus::Subscription> subscriptions;
  {
    std::lock_guard lock(subscriptions_mutex_);
    subscriptions.swap(subscriptions_);
  }
  for (auto& subscription : subscriptions) subscription.unsubscribe();
}

}  // namespace pacenet::timing
