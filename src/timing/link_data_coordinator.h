#pragma once
// LinkDataCoordinator: stands between the link bus and whoever waits for link data. It
// subscribes itself to the reply and session events of the link bus, tells the data sink of each
// reply, and hands every such event to the registered reply listeners.
//
// The listener list is copy-on-write: add and remove build a new list under the lock, a dispatch
// takes the current list in one step and walks it without the lock. So a dispatch never fails or
// skips a listener because another thread changes the list meanwhile: every listener registered
// before the event's dispatch began and not removed until it ended sees the event once.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/link_reply_listener.h"
#include "timing/link_selection_control.h"

namespace pacenet::timing {

// What the coordinator tells the rest of the relay (the store, the upload worker) about link
// data. Implemented outside the timing layer.
class LinkDataSink {
 public:
  virtual ~LinkDataSink() = default;
  // Called for every reply event (not for session events) before the listeners see it, on a
  // link bus handler thread. What it throws is the bus's to report.
  virtual void on_link_data(const LinkReplyEvent& event) = 0;
};

struct LinkDataCoordinatorSettings {
  // A record whose name begins with the prefix and holds the marker asks to be selected.
  std::string reserved_prefix = "@@";
  std::string reserved_marker = "#select";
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

  // Unsubscribes from the link bus and waits for running handlers. Idempotent.
  // REQUIRES: not called on a link bus handler thread.
  void stop();

 private:
  using ListenerList = std::vector<ListenerPtr>;

  void handle(const LinkReplyEvent& event);
  std::shared_ptr<const ListenerList> snapshot() const;

  LinkDataSink* sink_;
  LinkSelectionControl* selection_;
  runtime::EventBus* application_bus_;
  runtime::EventBus* data_bus_;
  runtime::Clock& clock_;
  const LinkDataCoordinatorSettings settings_;
  mutable std::mutex mutex_;
  std::shared_ptr<const ListenerList> listeners_;  // guarded by mutex_; never mutated in place
  std::mutex subscriptions_mutex_;
  std::vector<runtime::EventBus::Subscription> subscriptions_;  // guarded by subscriptions_mutex_
};

}  // namespace pacenet::timing
