#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "runtime/thread_pool.h"
#include "runtime/type_name.h"

namespace Poco {
class Logger;
}

namespace pacenet::runtime {

// An event type that also reaches the subscribers of its base types lists them, direct and
// indirect, as `using event_bases = std::tuple<Base1, Base2, ...>;`. A derived event must
// declare its own list: otherwise it inherits its base's list and misses that base itself.
template <class E>
concept DeclaresEventBases = requires {
  typename E::event_bases;
};

// A typed publish/subscribe bus whose handlers run on a thread pool of its own.
//
// Components talk through it without knowing each other: a subscriber registers a handler for
// an event type, a publisher hands over an event, and the bus calls every handler of that type
// (and of the base types the event declares) on its handler pool. publish() never waits for
// handlers; publish_async() does not even look up subscribers on the calling thread, that is
// left to the bus's dispatcher threads.
//
// Ordering: with one handler thread (Options::default_setup) handlers run one at a time, in
// the order their events were published by publish(), or by publish_async() (the two paths are
// not ordered against each other), and for one event in the order of subscription. With more
// handler threads, handlers of one event and of successive events run concurrently, so handlers
// must be thread-safe.
//
// Thread safety: every method is safe to call from any thread, including from handlers, except
// shutdown() (and so the destructor), which REQUIRES a thread that is not one of the bus's own.
// A Subscription is one object owned by one caller: moving or unsubscribing one Subscription
// from two threads at once is not safe; different Subscriptions are independent.
//
// A handler that throws is logged at error level (logger "runtime.event_bus") and reported to
// the error handler if one is set; the bus, the handler's subscription and other handlers carry
// on as before.
class EventBus {
 private:
  class HandlerSlot;
  struct Registry;

 public:
  struct Options {
    std::size_t handler_core_threads = 1;
    std::size_t handler_max_threads = 1;
    std::chrono::milliseconds handler_keep_alive{1000};
    std::size_t dispatcher_threads = 1;
    std::string name = "event-bus";

    // One handler thread and one dispatcher: every event is handled in publish order. The set-up
    // for buses whose subscribers rely on order (link sessions acknowledge in arrival order).
    static Options default_setup(std::string name);

    // A handler pool of `processors` core threads (0 counts as 1) growing to twice that, with
    // a keep-alive of 1 s, and 2 dispatcher threads. Handlers run concurrently.
    static Options configured_setup(std::string name,
                                    std::size_t processors = std::thread::hardware_concurrency());
  };

  // What the error handler learns of a handler that threw.
  struct PublicationError {
    std::string message;     // what() of the exception, or a note that it was not a std one.
    std::string event_type;  // The published event's type, demangled.
    std::exception_ptr exception;
  };
  using ErrorHandler = std::function<void(const PublicationError&)>;

  // Keeps one handler subscribed for as long as it lives. Move-only; an empty (default-made or
  // moved-from) Subscription holds nothing. It may outlive its bus: unsubscribing then only
  // forgets the handler.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    // Unsubscribes the handler held so far, then takes over `other`'s.
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { unsubscribe(); }

    // Removes the handler and waits until no invocation of it is running on another thread; an
    // invocation on the calling thread (unsubscribing from inside the handler) is not waited
    // for. Once it returns the handler is never called again, and the handler object is
    // destroyed as soon as no invocation uses it. Does nothing on an empty Subscription.
    // REQUIRES: the handler does not wait for the calling thread, or this never returns.
    void unsubscribe() noexcept;

    bool subscribed() const { return slot_ != nullptr; }

   private:
    friend class EventBus;
    Subscription(std::weak_ptr<Registry> registry, std::shared_ptr<HandlerSlot> slot)
        : registry_(std::move(registry)), slot_(std::move(slot)) {}

    std::weak_ptr<Registry> registry_;
    std::shared_ptr<HandlerSlot> slot_;
  };

  // Starts the handler pool's core threads and the dispatcher threads. Throws
  // std::invalid_argument for impossible thread counts (no dispatcher, core above maximum) and
  // std::system_error if threads cannot be started.
  explicit EventBus(Options options);

  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Calls shutdown(): no handler of this bus runs after it returns.
  // REQUIRES: not run on one of the bus's threads.
  ~EventBus();

  // Registers `handler` for events of type E (and events that list E in their event_bases)
  // before returning. Call as subscribe<E>(...). Throws std::invalid_argument for an empty
  // handler. Subscribing to a bus that is shut down succeeds but the handler is never called.
  template <class E>
  [[nodiscard]] Subscription subscribe(std::function<void(const E&)> handler);

  // Takes the event, finds the subscribers of E and of E's declared bases now, and queues one
  // invocation for each on the handler pool; returns without waiting for any of them. All
  // invocations share the one event object. After shutdown() has begun the event is dropped with
  // a warning.
  template <class E>
  void publish(E event);

  // Like publish(), but queues the event for a dispatcher thread, which finds the subscribers
  // and queues the invocations; returns at once.
  template <class E>
  void publish_async(E event);

  // Replaces the handler told of every exception a handler throws; an empty one removes it.
  // It runs on the handler thread that caught the exception; if it throws in turn, that is logged.
  void set_error_handler(ErrorHandler handler);

  // Stops intake (later publishes are dropped with a warning), lets the dispatchers and then the
  // handler pool finish what is queued, and joins every thread. Returns once all have ended;
  // calling it again returns after the first call has finished.
  // REQUIRES: not called from a handler or dispatcher thread of this bus; throws std::logic_error
  // if it is.
  void shutdown();

  // Waits (real time, at most `timeout`) until every handler invocation that publish() queued
  // before this call has run. Exact with one handler thread (Options::default_setup), which is what
  // a stop that drains a bus needs. False on time-out, after shutdown(), or on a handler thread of
  // this bus (it would wait for itself).
  bool await_handled(std::chrono::milliseconds timeout);

  const std::string& name() const { return name_; }
  const ThreadPool& handler_pool() const { return handler_pool_; }
  const ThreadPool& dispatcher_pool() const { return dispatcher_pool_; }

 private:
  // The published event seen as one of the types it is delivered as.
  struct Target {
    std::type_index type;
    const void* object;
  };

  // Demangled once per type: every publish and failure report names its type.
  template <class E>
  static const std::string& cached_type_name() {
    static const std::string name = type_name<E>();
    return name;
  }

  template <class E, class... Bases>
  static std::array<Target, 1 + sizeof...(Bases)> targets_of(
      const E* event, std::type_identity<std::tuple<Bases...>>) {
    static_assert((std::is_base_of_v<Bases, E> && ...),
                  "every type listed in event_bases must be a base of the event");
    return {Target{typeid(E), event}, Target{typeid(Bases), static_cast<const Bases*>(event)}...};
  }

  template <class E>
  static auto targets_of(const E* event) {
    if constexpr (DeclaresEventBases<E>) {
      return targets_of(event, std::type_identity<typename E::event_bases>{});
    } else {
      return targets_of(event, std::type_identity<std::tuple<>>{});
    }
  }

  Subscription subscribe_erased(std::type_index type, std::function<void(const void*)> handler);
  // False, after logging the drop, once shutdown() has begun.
  bool accepting(const std::string& event_type) const;
  void submit_dispatch(std::function<void()> dispatch, const std::string& event_type);
  void dispatch(std::span<const Target> targets, const std::shared_ptr<const void>& event,
                const std::string& event_type);
  void invoke(HandlerSlot& slot, const void* object, const std::string& event_type) noexcept;
  void report_failure(const std::string& event_type, std::exception_ptr error) noexcept;
  void log_dropped(const std::string& event_type) const noexcept;

  const std::string name_;
  Poco::Logger& logger_;
  std::atomic<bool> accepting_{true};
  // Shared with Subscriptions, which hold it weakly so they may outlive the bus.
  const std::shared_ptr<Registry> registry_;

  mutable std::mutex error_mutex_;
  std::shared_ptr<const ErrorHandler> error_handler_;  // Guarded by error_mutex_.

  // Declared after everything the threads use, so the threads are started last.
  ThreadPool handler_pool_;
  ThreadPool dispatcher_pool_;
};

template <class E>
EventBus::Subscription EventBus::subscribe(std::function<void(const E&)> handler) {
  static_assert(std::is_same_v<E, std::remove_cvref_t<E>>, "subscribe to the plain event type");
  if (!handler) throw std::invalid_argument("EventBus::subscribe: the handler is empty");
  return subscribe_erased(typeid(E), [handler = std::move(handler)](const void* event) {
    handler(*static_cast<const E*>(event));
  });
}

template <class E>
void EventBus::publish(E event) {
  static_assert(std::is_same_v<E, std::remove_cvref_t<E>>, "publish takes the event by value");
  if (!accepting(cached_type_name<E>())) return;
  const std::shared_ptr<const E> shared = std::make_shared<const E>(std::move(event));
  dispatch(targets_of(shared.get()), shared, cached_type_name<E>());
}

template <class E>
void EventBus::publish_async(E event) {
  static_assert(std::is_same_v<E, std::remove_cvref_t<E>>, "publish takes the event by value");
  if (!accepting(cached_type_name<E>())) return;
  submit_dispatch(
      [this, shared = std::make_shared<const E>(std::move(event))] {
        dispatch(targets_of(shared.get()), shared, cached_type_name<E>());
      },
      cached_type_name<E>());
}

}  // namespace pacenet::runtime
