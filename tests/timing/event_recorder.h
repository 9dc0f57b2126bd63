#pragma once
// Records what a test cares about from an event bus, and waits (with a real-time deadline) until
// enough of it has arrived.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/event_bus.h"

namespace pacenet::timing::link_test {

class EventRecorder {
 public:
  // Keeps describe(event) for every event of type E published from now on.
  template <class E>
  void record(runtime::EventBus& bus, std::function<std::string(const E&)> describe) {
    subscriptions_.push_back(bus.subscribe<E>([this, describe](const E& e) { add(describe(e)); }));
  }

  void add(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }

  // Waits up to 10 s until at least `count` entries are there; returns a copy of all of them.
  std::vector<std::string> wait_for(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void unsubscribe() { subscriptions_.clear(); }
  ~EventRecorder() { unsubscribe(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;  // guarded by mutex_
  std::vector<runtime::EventBus::Subscription> subscriptions_;
};

}  // namespace pacenet::timing::link_test
