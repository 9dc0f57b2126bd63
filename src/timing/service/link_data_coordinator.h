#pragma once
// LinkDataCoordinator: stands between the link bus and the rest of the relay. It subscribes
// itself to the link bus, keeps the registry of one-shot reply listeners and hands them every
// reply and session event; its handlers tell the data sink (store and upload) of the link data,
// move the command service's selection (LinkSelectionControl) and announce what happened.
//
// Handlers, by event (each writes one log line first):
//   record, second-key, detail, live and entry replies   sink.on_link_data; dispatch
//   summary reply        as above; then selects the store's current record (none: clears)
//   value-list frame     sink.on_link_data; a LinkDataRecord of it is kept, and queued when its
//                        kind code is the one the normaliser takes (settings.value_kind_code)
//                        and the normaliser finds it new; dispatch
//   record-update frame  by the category of its kind code (link_record_category.h)
//   detail-list frame    data event kEntryCount: the record and its owner's entry count
//   record-list frame    the last record of the list, normalised, kept and queued
//   device status        sink.on_device_status (the collaborator); LINK_DATA_D
//   link ready           info line with the device's name; LINK_DATA_A
//   session down/closed  dispatch (waiters wake with an error); info line; clears the
//                        selection; LINK_DATA_B
// Announcements (AppControlEvent) go out with publish_async, so no handler waits for the
// application's listeners.
//
// Failures: a step that throws (a store look-up, a listener) is logged at error level and the
// handler goes on with its other steps, so listeners still see the event and the records the
// handler built are still handed to the sink; the first failure is then rethrown for the bus
// to report. The sink itself keeps what it cannot save (LinkDataSink::keep).
//
// The listener list is copy-on-write: add and remove build a new list under the lock, a dispatch
// takes the current list in one step and walks it without the lock. So a dispatch never fails or
// skips a listener because another thread changes the list meanwhile: every listener registered
// before the event's dispatch began and not removed until it ended sees the event once.
//
// Thread-safety: every public method may be called from any thread; handlers run on the link
// bus's handler threads.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/model/record_mapper.h"
#include "timing/service/app_control_kind.h"
#include "timing/service/link_data_sink.h"
#include "timing/service/link_reply_listener.h"
#include "timing/service/link_selection_control.h"
#include "timing/service/link_value_normalizer.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::timing {

struct LinkStatusEvent;
struct LinkNoticeEvent;
struct LinkValueListEvent;
struct LinkDeviceStatusEvent;
struct LinkReadyEvent;

struct LinkDataCoordinatorSettings {
  // A record whose name begins with the prefix and holds the marker asks to be selected.
  std::string reserved_prefix = "@@";
  std::string reserved_marker = "#select";
  // The kind code of the value lists that the normaliser takes (and so are queued for upload):
  // the timed value lists (splits) the timing system sends.
  std::int32_t value_kind_code = 2;
  LinkValueNormalizerSettings normalizer;
};

class LinkDataCoordinator {
 public:
  using ListenerPtr = std::shared_ptr<LinkReplyListener>;

  // Removes its listener when it goes, so a wait that ends by time-out or error leaves nothing
  // registered. Move-only; an empty one holds nothing.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept
        : coordinator_(std::exchange(other.coordinator_, nullptr)),
          listener_(std::move(other.listener_)) {}
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { release(); }
    void release() noexcept;

   private:
    friend class LinkDataCoordinator;
    Registration(LinkDataCoordinator* coordinator, ListenerPtr listener)
        : coordinator_(coordinator), listener_(std::move(listener)) {}
    LinkDataCoordinator* coordinator_ = nullptr;
    ListenerPtr listener_;
  };

  // Subscribes to `link_bus` before returning; from then on its handlers may call every
  // collaborator. Each pointer may be null (tests): what would go to it is skipped. `sink`
  // stores the link data and queues it for upload; `selection` is the link command service;
  // announcements (AppControlEvent) go to `application_bus`, data events to `data_bus`. All of
  // them, and `clock` (which stamps the records built here), must outlive this object or its
  // stop().
  explicit LinkDataCoordinator(runtime::EventBus& link_bus, LinkDataSink* sink = nullptr,
                               LinkSelectionControl* selection = nullptr,
                               runtime::EventBus* application_bus = nullptr,
                               runtime::EventBus* data_bus = nullptr,
                               runtime::Clock& clock = runtime::SystemClock::instance(),
                               LinkDataCoordinatorSettings settings = {});
  LinkDataCoordinator(const LinkDataCoordinator&) = delete;
  LinkDataCoordinator& operator=(const LinkDataCoordinator&) = delete;
  // Calls stop().
  ~LinkDataCoordinator();

  // Appends `listener`; null is ignored. A listener added twice is called twice.
  void add_listener(ListenerPtr listener);
  // Removes one registration of `listener`; an unknown one is ignored.
  void remove_listener(const ListenerPtr& listener);
  // add_listener() with a Registration that removes it again.
  [[nodiscard]] Registration register_listener(ListenerPtr listener);
  std::size_t listener_count() const;

  // Hands `event` to a snapshot of the listeners, in registration order.
  void dispatch(const LinkReplyEvent& event) const;

  // The normaliser of the records the handlers build; the command service tells it to forget a
  // record that is no longer selected.
  LinkValueNormalizer& normalizer() { return normalizer_; }

  // Unsubscribes from the link bus and waits for running handlers. Idempotent.
  // REQUIRES: not called on a link bus handler thread.
  void stop();

 private:
  using ListenerList = std::vector<ListenerPtr>;

  // Collects the first failure of a handler's steps; rethrows it at the end of the handler.
  class Steps;

  template <class E, class H>
  void subscribe(runtime::EventBus& link_bus, H handler);
  void handle(const LinkReplyEvent& event);
  void on_summary(const LinkSummaryReplyEvent& event);
  void on_value_reply(const LinkValueReplyEvent& event);
  void on_record_update(const LinkStatusEvent& event);
  void on_detail_list(const LinkNoticeEvent& event);
  void on_record_list(const LinkValueListEvent& event);
  void on_device_status(const LinkDeviceStatusEvent& event);
  void on_ready(const LinkReadyEvent& event);
  void on_session(const LinkSessionEvent& event);

  void dispatch_in(Steps& steps, const LinkReplyEvent& event) const;
  // Hands `item` to the sink; `filed` is where the normaliser filed it (taken back when the item
  // is lost).
  void keep(Steps& steps, LinkDataItem item, std::optional<LinkValueNormalizer::Key> filed = {});
  void store_reply(Steps& steps, const LinkReplyEvent& event, std::string_view step);
  void select(Steps& steps, std::int64_t record_id);
  void announce(AppControlKind kind);
  std::shared_ptr<const ListenerList> snapshot() const;

  LinkDataSink* sink_;
  LinkSelectionControl* selection_;
  runtime::EventBus* application_bus_;
  runtime::EventBus* data_bus_;
  runtime::Clock& clock_;
  const LinkDataCoordinatorSettings settings_;
  Poco::Logger& log_;
  const RecordMapper mapper_;
  LinkValueNormalizer normalizer_;
  mutable std::mutex mutex_;
  std::shared_ptr<const ListenerList> listeners_;  // guarded by mutex_; never mutated in place
  std::mutex subscriptions_mutex_;
  std::vector<runtime::EventBus::Subscription> subscriptions_;  // guarded by subscriptions_mutex_
};

}  // namespace pacenet::timing
