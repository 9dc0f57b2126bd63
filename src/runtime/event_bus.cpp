#include "runtime/event_bus.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/logging.h"

namespace pacenet::runtime {

// One subscriber's handler, and what unsubscribe needs to wait for its running invocations.
class EventBus::HandlerSlot {
 public:
  using Handler = std::function<void(const void*)>;

  HandlerSlot(std::type_index type, Handler handler) : type_(type), handler_(std::move(handler)) {}

  std::type_index type() const { return type_; }

  // Counts an invocation as running. False once deactivated: the invocation must be skipped.
  bool enter() {
    std::lock_guard lock(mutex_);
    if (!active_) return false;
    ++running_;
    return true;
  }

  // REQUIRES: between a successful enter() and its leave().
  void call(const void* event) const { handler_(event); }

  void leave() {
    Handler released;  // Destroyed after the lock is let go.
    std::lock_guard lock(mutex_);
    --running_;
    if (!active_) {
      if (running_ == 0) released.swap(handler_);
      idle_.notify_all();
    }
  }

  // Stops further invocations and waits until only `own` invocations (those on the calling
  // thread) are still running.
  void deactivate_and_wait(std::size_t own) {
    Handler released;
    std::unique_lock lock(mutex_);
    active_ = false;
    idle_.wait(lock, [&] { return running_ == own; });
    if (running_ == 0) released.swap(handler_);
  }

 private:
  const std::type_index type_;
  std::mutex mutex_;
  std::condition_variable idle_;  // Signalled with mutex_ when running_ drops while inactive.
  bool active_ = true;            // Guarded by mutex_.
  std::size_t running_ = 0;       // Guarded by mutex_.
  // Cleared, under mutex_, only once inactive with nothing running; until then it is only read.
  Handler handler_;
};

struct EventBus::Registry {
  using Slots = std::vector<std::shared_ptr<HandlerSlot>>;

  std::mutex mutex;
  // Copy-on-write lists, so a publish copies one pointer per type under the lock and never
  // holds it while queueing invocations. Guarded by mutex.
  std::unordered_map<std::type_index, std::shared_ptr<const Slots>> by_type;

  void add(std::shared_ptr<HandlerSlot> slot) {
    std::lock_guard lock(mutex);
    auto& slots = by_type[slot->type()];
    auto grown = slots ? std::make_shared<Slots>(*slots) : std::make_shared<Slots>();
    grown->push_back(std::move(slot));
    slots = std::move(grown);
  }

  void remove(const HandlerSlot& slot) {
    std::shared_ptr<const Slots> old;  // Released after the lock is let go.
    std::lock_guard lock(mutex);
    const auto found = by_type.find(slot.type());
    if (found == by_type.end()) return;
    auto shrunk = std::make_shared<Slots>();
    for (const auto& other : *found->second) {
      if (other.get() != &slot) shrunk->push_back(other);
    }
    old = std::move(found->second);
    if (shrunk->empty()) {
      by_type.erase(found);
    } else {
      found->second = std::move(shrunk);
    }
  }
};

namespace {

// The subscription whose handler the current thread is running, so that unsubscribing from
// inside a handler does not wait for itself.
thread_local const void* invoking_slot = nullptr;

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exception of a type not derived from std::exception";
  }
}

}  // namespace

EventBus::Options EventBus::Options::default_setup(std::string name) {
  Options options;
  options.name = std::move(name);
  return options;
}

EventBus::Options EventBus::Options::configured_setup(std::string name, std::size_t processors) {
  const std::size_t cores = std::max<std::size_t>(processors, 1);
  Options options;
  options.handler_core_threads = cores;
  options.handler_max_threads = 2 * cores;
  options.handler_keep_alive = std::chrono::seconds(1);
  options.dispatcher_threads = 2;
  options.name = std::move(name);
  return options;
}

EventBus::EventBus(Options options)
    : name_(std::move(options.name)),
      logger_(get_logger("runtime.event_bus")),
      registry_(std::make_shared<Registry>()),
      // Thread names keep 15 characters: room for the role letter and "-<n>".
      handler_pool_(name_.substr(0, 9) + "-h", options.handler_core_threads,
                    options.handler_max_threads, options.handler_keep_alive),
      dispatcher_pool_(name_.substr(0, 9) + "-d", options.dispatcher_threads,
                       options.dispatcher_threads, options.handler_keep_alive) {}

EventBus::~EventBus() { shutdown(); }

void EventBus::set_error_handler(ErrorHandler handler) {
  auto shared = handler ? std::make_shared<const ErrorHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(error_mutex_);
  error_handler_.swap(shared);
}

bool EventBus::await_handled(std::chrono::milliseconds timeout) {
  if (handler_pool_.runs_on_current_thread()) return false;
  struct Mark {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
  };
  auto mark = std::make_shared<Mark>();
  const bool queued = handler_pool_.submit([mark] {
    {
      std::lock_guard lock(mark->mutex);
      mark->done = true;
    }
    mark->reached.notify_all();
  });
  if (!queued) return false;
  std::unique_lock lock(mark->mutex);
  return mark->reached.wait_for(lock, timeout, [&] { return mark->done; });
}

void EventBus::shutdown() {
  if (handler_pool_.runs_on_current_thread() || dispatcher_pool_.runs_on_current_thread()) {
    throw std::logic_error(fmt::format(
        "event bus '{}': shutdown() called from one of its own threads, which cannot join "
        "themselves; shut the bus down from another thread",
        name_));
  }
  accepting_.store(false);
  // Dispatchers first: what they still hold goes to the handler pool, which drains last.
  dispatcher_pool_.shutdown();
  handler_pool_.shutdown();
}

EventBus::Subscription EventBus::subscribe_erased(std::type_index type,
                                                  std::function<void(const void*)> handler) {
  auto slot = std::make_shared<HandlerSlot>(type, std::move(handler));
  registry_->add(slot);
  return Subscription(registry_, std::move(slot));
}

bool EventBus::accepting(const std::string& event_type) const {
  if (accepting_.load(std::memory_order_relaxed)) return true;
  log_dropped(event_type);
  return false;
}

void EventBus::log_dropped(const std::string& event_type) const noexcept {
  try {
    logger_.warning(fmt::format("event bus '{}' is shut down: dropped {}", name_, event_type));
  } catch (...) {
    // Losing the warning is better than failing the publisher.
  }
}

void EventBus::submit_dispatch(std::function<void()> dispatch, const std::string& event_type) {
  if (!dispatcher_pool_.submit(std::move(dispatch))) log_dropped(event_type);
}

void EventBus::dispatch(std::span<const Target> targets, const std::shared_ptr<const void>& event,
                        const std::string& event_type) {
  for (const Target& target : targets) {
    std::shared_ptr<const Registry::Slots> slots;
    {
      std::lock_guard lock(registry_->mutex);
      const auto found = registry_->by_type.find(target.type);
      if (found == registry_->by_type.end()) continue;
      slots = found->second;
    }
    for (const auto& slot : *slots) {
      const bool queued =
          handler_pool_.submit([this, slot, event, object = target.object, &event_type] {
            invoke(*slot, object, event_type);
          });
      if (!queued) {
        // Only a publish racing with shutdown() gets here; the rest of the event goes too.
        log_dropped(event_type);
        return;
      }
    }
  }
}

void EventBus::invoke(HandlerSlot& slot, const void* object,
                      const std::string& event_type) noexcept {
  if (!slot.enter()) return;  // Unsubscribed after this invocation was queued.
  // Restores the marker and leaves the slot however the handler ends.
  struct Scope {
    HandlerSlot& slot;
    const void* outer = invoking_slot;
    explicit Scope(HandlerSlot& s) : slot(s) { invoking_slot = &slot; }
    ~Scope() {
      invoking_slot = outer;
      slot.leave();
    }
  } scope(slot);
  try {
    slot.call(object);
  } catch (...) {
    report_failure(event_type, std::current_exception());
  }
}

void EventBus::report_failure(const std::string& event_type, std::exception_ptr error) noexcept {
  try {
    PublicationError failure{describe(error), event_type, error};
    try {
      logger_.error(fmt::format("event bus '{}': a handler of {} threw: {}", name_, event_type,
                                failure.message));
    } catch (...) {
      // Still tell the error handler.
    }
    std::shared_ptr<const ErrorHandler> on_error;
    {
      std::lock_guard lock(error_mutex_);
      on_error = error_handler_;
    }
    if (on_error) (*on_error)(failure);
  } catch (const std::exception& e) {
    try {
      logger_.error(fmt::format("event bus '{}': the error handler threw on {}: {}", name_,
                                event_type, e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      logger_.error(
          fmt::format("event bus '{}': the error handler threw on {}", name_, event_type));
    } catch (...) {
    }
  }
}

void EventBus::Subscription::unsubscribe() noexcept {
  if (!slot_) return;
  const std::shared_ptr<HandlerSlot> slot = std::move(slot_);
  if (const auto registry = registry_.lock()) registry->remove(*slot);
  registry_.reset();
  slot->deactivate_and_wait(invoking_slot == slot.get() ? 1 : 0);
}

EventBus::Subscription& EventBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    unsubscribe();
    registry_ = std::move(other.registry_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

}  // namespace pacenet::runtime
