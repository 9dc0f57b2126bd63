/*
 * Hands the container factories that build the event buses and the scheduler from a copied
 * processor count and clock pointer.
 */
#include "core/event_bus_config.h"

#include <algorithm>

namespace pacenet::app {

// hardware_concurrency() may return 0 when the count is unknown; it is raised to 1 here, which
// gives pools of 1 to 2 threads.
EventBusConfig::EventBusConfig(std::size_t processors, runtime::Clock& clock)
    : processors_(std::max<std::size_t>(processors, 1)), clock_(&clock) {}

std::shared_ptr<runtime::EventBus> EventBusConfig::create_event_bus(std::string name) const {
  return std::make_shared<runtime::EventBus>(
      runtime::EventBus::Options::configured_setup(std::move(name), processors_));
}

std::shared_ptr<runtime::ScheduledExecutor> EventBusConfig::create_scheduler() const {
  return std::make_shared<runtime::ScheduledExecutor>("scheduler", kSchedulerThreads, *clock_);
}

void EventBusConfig::register_with(runtime::Container& container) const {
  // The factories run later (at container start): they keep a copy of this config, not `this`.
  const EventBusConfig config = *this;
  // Each factory captures the bare name pointer, which stays valid because the names are string
  // literals.
  for (const char* name : {kApplicationBus, kCloudBus, kStatusBus}) {
    container.add<runtime::EventBus>(
        name, [config, name](runtime::Container&) { return config.create_event_bus(name); });
  }
  container.add<runtime::ScheduledExecutor>(
      kScheduler, [config](runtime::Container&) { return config.create_scheduler(); });
}

}  // namespace pacenet::app
