/*
 * Checks how EventBusConfig sizes the thread pools of a bus and what it registers in a Container
 * under its fixed names. The second test then sends events through the registered application bus,
 * one directly and one from the scheduler, with the scheduler's delay running on a ManualClock.
 */
#include "core/event_bus_config.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;

struct Ping {
  int number = 0;
};

TEST(EventBusConfigTest, PoolsFollowTheProcessorCount) {
  // A count of 0, which the standard library reports when it cannot tell, is treated as 1. With 4
  // processors the handler pool has 4 core threads and at most 8, while the dispatcher pool stays
  // at 2.
  for (std::size_t processors : {0u, 1u, 4u}) {
    SCOPED_TRACE(processors);
    const auto bus = EventBusConfig(processors).create_event_bus("test-bus");
    const std::size_t expected_core = std::max<std::size_t>(processors, 1);
    EXPECT_EQ(bus->handler_pool().core_threads(), expected_core);
    EXPECT_EQ(bus->handler_pool().max_threads(), 2 * expected_core);
    EXPECT_EQ(bus->dispatcher_pool().core_threads(), 2u);
  }
}

TEST(EventBusConfigTest, ContainerHoldsThreeDistinctBusesAndTheScheduler) {
  runtime::ManualClock clock;
  runtime::Container container;
  EventBusConfig(2, clock).register_with(container);
  container.start();

  const auto app_bus = container.get<runtime::EventBus>(EventBusConfig::kApplicationBus);
  EXPECT_NE(app_bus, container.get<runtime::EventBus>(EventBusConfig::kCloudBus));
  EXPECT_NE(app_bus, container.get<runtime::EventBus>(EventBusConfig::kStatusBus));
  const auto scheduler = container.get<runtime::ScheduledExecutor>(EventBusConfig::kScheduler);
  EXPECT_EQ(scheduler->thread_count(), 3u);

  // The application bus delivers; the scheduler runs on the injected clock.
  std::mutex mutex;
  std::condition_variable cv;
  int received = 0;
  auto subscription = app_bus->subscribe<Ping>([&](const Ping& ping) {
    // Events arrive on other threads, so the sum is changed under the mutex that the wait below
    // uses.
    std::lock_guard guard(mutex);
    received += ping.number;
    cv.notify_all();
  });
  scheduler->schedule([&] { app_bus->publish(Ping{2}); }, 120'000ms);
  app_bus->publish_async(Ping{1});
  // The three scheduler threads must be waiting on the clock before it jumps.
  ASSERT_TRUE(clock.await_waiters(3, 10s));
  clock.advance(120'000ms);
  std::unique_lock lock(mutex);
  // 1 from the direct event plus 2 from the scheduled one; a lost event leaves the sum short.
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return received == 3; }));
}

}  // namespace
}  // namespace pacenet::app
