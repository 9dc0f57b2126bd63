#pragma once
// Makes the container's three event buses (handlers run concurrently on a pool sized by the
// processors) and the shared scheduled executor. Buses that components make for themselves use
// EventBus::Options::default_setup instead, which keeps publish order.

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "runtime/clock.h"
#include "runtime/container.h"
#include "runtime/event_bus.h"
#include "runtime/scheduled_executor.h"

namespace pacenet::app {

class EventBusConfig {
 public:
  // Container names. The application bus carries application control events and the completion
  // notices of the link side; the cloud bus the cloud side's notices; the status bus the status
  // changes the operator interfaces show.
  static constexpr const char* kApplicationBus = "applicationEventBus";
  static constexpr const char* kCloudBus = "cloudEventBus";
  static constexpr const char* kStatusBus = "statusEventBus";
  static constexpr const char* kScheduler = "scheduledExecutor";
  static constexpr std::size_t kSchedulerThreads = 3;

  // `processors` sizes the handler pools (core = processors, max = twice that); 0 counts as 1.
  explicit EventBusConfig(std::size_t processors = std::thread::hardware_concurrency(),
                          runtime::Clock& clock = runtime::SystemClock::instance());

  // A new bus with a handler pool as above and 2 dispatcher threads, started now.
  std::shared_ptr<runtime::EventBus> create_event_bus(std::string name) const;
  // A new scheduled executor with 3 threads reading this config's clock.
  std::shared_ptr<runtime::ScheduledExecutor> create_scheduler() const;

  // Registers the three buses and the scheduler under the names above.
  void register_with(runtime::Container& container) const;

 private:
  std::size_t processors_;
  runtime::Clock* clock_;  // never null
};

}  // namespace pacenet::app
