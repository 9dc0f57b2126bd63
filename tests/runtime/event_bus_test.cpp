/*
 * Tests how published events travel through a bus to its subscribers' handlers, which run on pool
 * threads. A typical test subscribes handlers that record into a Collected or count down a latch,
 * publishes by one of two paths, and waits with a deadline before checking. Where order or a
 * running call matters, latches hold handlers at a known point instead of relying on sleeps. The
 * default set-up has a single handler thread and so gives a fixed order, while the configured one
 * runs handlers side by side. Many tests rely on that difference.
 */
#include "runtime/event_bus.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/count_down_latch.h"
#include "runtime/logging.h"
#include "support/captured_log.h"

namespace pacenet::runtime {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Waits return as soon as their condition holds, so only a failing test takes this long.
constexpr auto kDeadline = 10s;

struct Reading {
  int value = 0;
};
// The value -1 is reserved for await_marker, which ignores the others; the order test sends
// markers from 0 up.
struct Marker {
  int value = 0;
};
// Has no subscriber. The shutdown test publishes it just to see whether the bus still accepts
// events.
struct Probe {};

// A hierarchy with a second base, so delivery as Tagged needs a pointer adjustment.
struct Root {
  int id = 0;
};
struct Tagged {
  std::string tag;
};
// event_bases names the base types whose subscribers are to receive the event as well.
struct Middle : Root {
  using event_bases = std::tuple<Root>;
};
// Root is listed here and again by Middle, yet a Root subscriber must get a Leaf only once.
struct Leaf : Middle, Tagged {
  using event_bases = std::tuple<Middle, Root, Tagged>;
};

// Counts copies but not moves, so an event may be moved into the bus without being noticed. The
// counter is static and must be reset before each use.
struct CopyCounted {
  static inline std::atomic<int> copies{0};
  CopyCounted() = default;
  CopyCounted(const CopyCounted&) { ++copies; }
  CopyCounted(CopyCounted&&) noexcept = default;
};

// What handlers hand over, in arrival order, with a deadline-bound wait for a count.
template <class T>
class Collected {
 public:
  // await_size tests the size under the same lock, so an item added between its check and its
  // sleep cannot be missed.
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  // True once there are at least size items, false when the deadline passes first. Extra items
  // also satisfy it, so a test that needs an exact number has to compare items() afterwards.
  bool await_size(std::size_t size) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return items_.size() >= size; });
  }
  // Returns a copy, so the caller can go through it while handlers are still adding.
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;  // Guarded by mutex_.
};

enum class Path { kPublish, kPublishAsync };

// Takes the event by value and moves it on, so a temporary passed in is not copied here. The test
// that counts copies depends on this.
template <class E>
void send(EventBus& bus, Path path, E event) {
  if (path == Path::kPublish) {
    bus.publish(std::move(event));
  } else {
    bus.publish_async(std::move(event));
  }
}

// The names also become suffixes of parameterised test names, where GoogleTest does not accept
// spaces or punctuation.
std::string path_name(Path path) { return path == Path::kPublish ? "Publish" : "PublishAsync"; }
// GoogleTest finds PrintTo through the argument's namespace and uses it to show the parameter in
// its output.
void PrintTo(Path path, std::ostream* out) { *out << path_name(path); }

// In the default set-up everything queued before a marker is handled before it.
void await_marker(EventBus& bus, Path path = Path::kPublish) {
  // Declared before the subscription, and therefore destroyed after it, because the handler refers
  // to it.
  CountDownLatch seen(1);
  auto sub = bus.subscribe<Marker>([&](const Marker& m) {
    if (m.value == -1) seen.count_down();
  });
  send(bus, path, Marker{-1});
  // ASSERT_TRUE leaves only this helper. The calling test goes on, with the failure recorded.
  ASSERT_TRUE(seen.wait_for(kDeadline)) << "the marker was not delivered";
}

TEST(EventBusOptionsTest, ConfiguredSetupSizesTheHandlerPoolByProcessors) {
  struct Case {
    std::size_t processors;
    std::size_t core;
    std::size_t max;
  };
  // The core size equals the number of processors and the maximum is twice that, so 4 gives 4 and
  // 8. Zero processors is treated like 1.
  for (const Case& c : {Case{0, 1, 2}, Case{1, 1, 2}, Case{4, 4, 8}}) {
    const auto options = EventBus::Options::configured_setup("app", c.processors);
    EXPECT_EQ(options.handler_core_threads, c.core) << c.processors << " processors";
    EXPECT_EQ(options.handler_max_threads, c.max) << c.processors << " processors";
    EXPECT_EQ(options.handler_keep_alive, 1s);
    EXPECT_EQ(options.dispatcher_threads, 2u);
    EXPECT_EQ(options.name, "app");
  }
  const auto ordered = EventBus::Options::default_setup("link");
  // One dispatcher and one handler thread are what the tests of delivery order build on.
  EXPECT_EQ(ordered.handler_core_threads, 1u);
  EXPECT_EQ(ordered.handler_max_threads, 1u);
  EXPECT_EQ(ordered.dispatcher_threads, 1u);
  EXPECT_EQ(ordered.name, "link");
}

TEST(EventBusOptionsTest, BusStartsItsCoreAndDispatcherThreadsWhenMade) {
  EventBus bus(EventBus::Options::configured_setup("app", 3));
  EXPECT_EQ(bus.name(), "app");
  // Read before anything is published, so the threads must have been started by the constructor
  // and not by a first event. For 3 processors that is 3 core threads and a limit of 6.
  EXPECT_EQ(bus.handler_pool().thread_count(), 3u);
  EXPECT_EQ(bus.handler_pool().max_threads(), 6u);
  EXPECT_EQ(bus.dispatcher_pool().thread_count(), 2u);
}

TEST(EventBusOptionsTest, RejectsImpossibleThreadCountsAndEmptyHandlers) {
  auto no_dispatcher = EventBus::Options::default_setup("bad");
  no_dispatcher.dispatcher_threads = 0;
  // Braces are needed: as a statement, EventBus(no_dispatcher); would declare a new variable of
  // that name.
  EXPECT_THROW(EventBus{no_dispatcher}, std::invalid_argument);
  auto core_above_max = EventBus::Options::default_setup("bad");
  // The default set-up allows at most 1 handler thread, so a core of 2 contradicts it.
  core_above_max.handler_core_threads = 2;
  EXPECT_THROW(EventBus{core_above_max}, std::invalid_argument);

  EventBus bus(EventBus::Options::default_setup("bus"));
  // A null function is refused at subscription, not when the first event arrives.
  EXPECT_THROW((void)bus.subscribe<Reading>(nullptr), std::invalid_argument);
}

// Both cases used make four invocations, 4 x 1 and 1 x 4, to cover many handlers of one event as
// well as many events for one handler.
struct ConcurrencyCase {
  std::string name;
  int handlers;
  int events;
};

void PrintTo(const ConcurrencyCase& c, std::ostream* out) { *out << c.name; }

class EventBusConcurrencyTest : public ::testing::TestWithParam<ConcurrencyCase> {};

// Every invocation waits for all the others to arrive: that passes only if they run at once.
TEST_P(EventBusConcurrencyTest, HandlersRunAtTheSameTimeOnTheConfiguredPool) {
  const auto& param = GetParam();
  const int invocations = param.handlers * param.events;
  // Passing the number of invocations as processors gives one core thread for each. With fewer
  // threads running, the handlers already waiting would block the rest until the deadline.
  EventBus bus(EventBus::Options::configured_setup("conc", invocations));
  CountDownLatch arrived(invocations);
  Collected<bool> met;
  std::vector<EventBus::Subscription> subs;
  for (int h = 0; h < param.handlers; ++h) {
    subs.push_back(bus.subscribe<Reading>([&](const Reading&) {
      // Each call counts itself in before it waits, so the last one to arrive lets all of them go.
      // The other way round, they would all time out.
      arrived.count_down();
      met.add(arrived.wait_for(kDeadline));
    }));
  }
  for (int e = 0; e < param.events; ++e) bus.publish(Reading{e});
  ASSERT_TRUE(met.await_size(invocations));
  for (bool ok : met.items()) EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(HandlersAndEvents, EventBusConcurrencyTest,
                         ::testing::Values(ConcurrencyCase{"FourHandlersOfOneEvent", 4, 1},
                                           ConcurrencyCase{"OneHandlerOfFourEvents", 1, 4}),
                         [](const auto& info) { return info.param.name; });

struct VolumeCase {
  std::string name;
  EventBus::Options options;
  Path path;
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

class EventBusVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(EventBusVolumeTest, DeliversEachOfManyMoreEventsThanThreadsExactlyOnce) {
  constexpr int kEvents = 10'000;
  EventBus bus(GetParam().options);
  // Sized at once because atomics cannot be moved when a vector grows. Each event has its own
  // slot, so a lost event shows as 0 and a doubled one as 2.
  std::vector<std::atomic<int>> deliveries(kEvents);
  // Reaching zero proves only the total: one event delivered twice could hide another that is
  // missing. The separate counters below settle that.
  CountDownLatch all(kEvents);
  auto sub = bus.subscribe<Reading>([&](const Reading& r) {
    deliveries[r.value].fetch_add(1);
    all.count_down();
  });
  for (int i = 0; i < kEvents; ++i) send(bus, GetParam().path, Reading{i});
  ASSERT_TRUE(all.wait_for(kDeadline));
  bus.shutdown();  // Nothing may arrive twice, also late.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(deliveries[i].load(), 1) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(
    SetupsAndPaths, EventBusVolumeTest,
    ::testing::Values(
        VolumeCase{"DefaultPublish", EventBus::Options::default_setup("vol"), Path::kPublish},
        VolumeCase{"DefaultPublishAsync", EventBus::Options::default_setup("vol"),
                   Path::kPublishAsync},
        VolumeCase{"ConfiguredPublish", EventBus::Options::configured_setup("vol", 2),
                   Path::kPublish},
        VolumeCase{"ConfiguredPublishAsync", EventBus::Options::configured_setup("vol", 2),
                   Path::kPublishAsync}),
    [](const auto& info) { return info.param.name; });

class EventBusOrderTest : public ::testing::TestWithParam<Path> {};

// Three handlers for two event types write to one list, so the comparison covers the order of
// events, the order of handlers within an event, and the order between types.
TEST_P(EventBusOrderTest, DefaultSetupDeliversInPublishOrderAcrossEventTypes) {
  EventBus bus(EventBus::Options::default_setup("order"));
  Collected<std::string> seen;
  auto first = bus.subscribe<Reading>(
      [&](const Reading& r) { seen.add("first " + std::to_string(r.value)); });
  auto second = bus.subscribe<Reading>(
      [&](const Reading& r) { seen.add("second " + std::to_string(r.value)); });
  auto marker = bus.subscribe<Marker>(
      [&](const Marker& m) { seen.add("marker " + std::to_string(m.value)); });

  std::vector<std::string> expected;
  // 300 readings give two entries each and every third one adds a marker, so 600 + 100 = 700
  // entries are expected.
  for (int i = 0; i < 300; ++i) {
    send(bus, GetParam(), Reading{i});
    expected.push_back("first " + std::to_string(i));
    expected.push_back("second " + std::to_string(i));
    if (i % 3 == 0) {
      send(bus, GetParam(), Marker{i});
      expected.push_back("marker " + std::to_string(i));
    }
  }
  ASSERT_TRUE(seen.await_size(expected.size()));
  EXPECT_EQ(seen.items(), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, EventBusOrderTest,
                         ::testing::Values(Path::kPublish, Path::kPublishAsync),
                         [](const auto& info) { return path_name(info.param); });

TEST(EventBusTest, ThrowingHandlerReachesTheErrorHandlerAndLaterEventsStillArrive) {
  // Declared before the bus, so it is destroyed after it and can still capture what the bus logs
  // while ending.
  test::CapturedLog log("runtime.event_bus");
  EventBus bus(EventBus::Options::default_setup("errors"));
  Collected<EventBus::PublicationError> errors;
  bus.set_error_handler([&](const EventBus::PublicationError& e) { errors.add(e); });
  Collected<int> delivered;
  // Event 1 throws a standard exception and event 2 a plain int, since an int has no what() to
  // take a message from. Events 0 and 3 pass.
  auto faulty = bus.subscribe<Reading>([](const Reading& r) {
    if (r.value == 1) throw std::runtime_error("reading 1 rejected");
    if (r.value == 2) throw 42;
  });
  auto healthy = bus.subscribe<Reading>([&](const Reading& r) { delivered.add(r.value); });

  for (int i = 0; i < 4; ++i) bus.publish(Reading{i});
  ASSERT_TRUE(delivered.await_size(4));
  // Errors arrive in event order because the default set-up has one handler thread, so index 0
  // belongs to event 1.
  ASSERT_TRUE(errors.await_size(2));
  EXPECT_THAT(delivered.items(), ElementsAre(0, 1, 2, 3));

  const auto reported = errors.items();
  EXPECT_EQ(reported[0].message, "reading 1 rejected");
  EXPECT_THAT(reported[0].event_type, HasSubstr("Reading"));
  // Rethrowing shows that the exception pointer keeps the original type, not just the text.
  EXPECT_THROW(std::rethrow_exception(reported[0].exception), std::runtime_error);
  EXPECT_THAT(reported[1].message, HasSubstr("not derived from std::exception"));
  EXPECT_THAT(reported[1].event_type, HasSubstr("Reading"));
  EXPECT_THROW(std::rethrow_exception(reported[1].exception), int);

  // Both failures are logged even though an error handler is set.
  const auto logged = log.texts(Poco::Message::PRIO_ERROR, "Reading");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_THAT(logged[0], HasSubstr("reading 1 rejected"));
}

TEST(EventBusTest, ThrowingErrorHandlerIsLoggedAndDeliveryGoesOn) {
  test::CapturedLog log("runtime.event_bus");
  EventBus bus(EventBus::Options::default_setup("errors"));
  bus.set_error_handler(
      [](const EventBus::PublicationError&) { throw std::runtime_error("error handler broke"); });
  auto faulty = bus.subscribe<Reading>([](const Reading&) { throw std::runtime_error("bad"); });
  Collected<int> delivered;
  auto healthy = bus.subscribe<Reading>([&](const Reading& r) { delivered.add(r.value); });

  bus.publish(Reading{1});
  bus.publish(Reading{2});
  // Waiting for the second handler is enough: for each event the faulty one, subscribed first, has
  // already run on the same thread, so its error has been logged by then.
  ASSERT_TRUE(delivered.await_size(2));
  EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR, "error handler broke").size(), 2u);
}

TEST(EventBusTest, UnsubscribingInsideItsOwnHandlerReturnsAndSkipsQueuedCalls) {
  EventBus bus(EventBus::Options::default_setup("self"));
  std::atomic<int> errors{0};
  bus.set_error_handler([&](const EventBus::PublicationError&) { ++errors; });
  std::atomic<int> calls{0};
  // Declared separately so that the handler can refer to it. It is assigned before the first
  // publish, so the handler does not see it empty.
  EventBus::Subscription sub;
  sub = bus.subscribe<Reading>([&](const Reading&) {
    ++calls;
    sub.unsubscribe();
  });
  for (int i = 0; i < 3; ++i) bus.publish(Reading{i});  // Later ones are queued behind the first.
  // The marker is queued behind all three readings. Once it has been handled, the skipped calls
  // have had their turn and the count is final.
  await_marker(bus);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(sub.subscribed());
}

// Two calls of one handler overlap: the call for event 0 waits until the call for event 1 is
// running, then unsubscribes. That must not wait for itself, which would deadlock, but must wait
// for the other call, which the releaser lets go only once the unsubscribing is about to begin.
TEST(EventBusTest, UnsubscribingInsideAHandlerWaitsForItsCallsOnOtherThreads) {
  EventBus bus(EventBus::Options::configured_setup("self", 2));
  CountDownLatch other_running(1);
  CountDownLatch unsubscribing(1);
  CountDownLatch release_other(1);
  std::atomic<bool> other_finished{false};
  Collected<bool> other_finished_at_return;
  EventBus::Subscription sub;
  sub = bus.subscribe<Reading>([&](const Reading& r) {
    if (r.value == 1) {
      other_running.count_down();
      release_other.wait_for(kDeadline);
      other_finished = true;
      return;
    }
    other_running.wait_for(kDeadline);
    // Signalled just before the call, since nothing can be signalled from within unsubscribe while
    // it blocks.
    unsubscribing.count_down();
    sub.unsubscribe();
    // Stores the flag as it was when unsubscribe returned. Reading it later would prove nothing,
    // as the other call finishes in any case.
    other_finished_at_return.add(other_finished.load());
  });
  std::jthread releaser([&] {
    unsubscribing.wait_for(kDeadline);
    release_other.count_down();
  });
  bus.publish(Reading{0});
  bus.publish(Reading{1});
  ASSERT_TRUE(other_finished_at_return.await_size(1));
  EXPECT_TRUE(other_finished_at_return.items()[0]);
}

TEST(EventBusTest, UnsubscribingFromAnotherThreadWaitsForTheRunningCallAndEndsCalls) {
  EventBus bus(EventBus::Options::default_setup("other"));
  CountDownLatch running(1);
  CountDownLatch unsubscribing(1);
  CountDownLatch release(1);
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  auto sub = bus.subscribe<Reading>([&](const Reading&) {
    ++calls;
    running.count_down();
    release.wait_for(kDeadline);
    finished = true;
  });
  bus.publish(Reading{0});
  // Without this wait, unsubscribe could come before the handler starts, and there would be no
  // running call to wait for.
  ASSERT_TRUE(running.wait_for(kDeadline));

  // Needs its own thread because the test thread is about to block in unsubscribe.
  std::jthread releaser([&] {
    unsubscribing.wait_for(kDeadline);
    release.count_down();
  });
  unsubscribing.count_down();
  sub.unsubscribe();
  EXPECT_TRUE(finished) << "unsubscribe returned while the handler was still running";

  bus.publish(Reading{1});
  // Event 1 is queued ahead of the marker, so a wrong second call would already have been counted
  // when this returns.
  await_marker(bus);
  EXPECT_EQ(calls, 1);
}

TEST(EventBusTest, NoCallStartsAfterUnsubscribeReturnsWhileManyAreQueued) {
  EventBus bus(EventBus::Options::configured_setup("queued", 4));
  std::atomic<int> errors{0};
  bus.set_error_handler([&](const EventBus::PublicationError&) { ++errors; });
  std::atomic<int> calls{0};
  // Unsubscribing after 100 of 10'000 calls aims the cut at the middle of delivery, with calls
  // running and many more waiting.
  CountDownLatch under_way(100);
  auto sub = bus.subscribe<Reading>([&](const Reading&) {
    ++calls;
    under_way.count_down();
  });
  for (int i = 0; i < 10'000; ++i) bus.publish(Reading{i});
  ASSERT_TRUE(under_way.wait_for(kDeadline));
  sub.unsubscribe();
  // Taken right after unsubscribe returned: a call that started later would push the final count
  // above it.
  const int at_return = calls;
  bus.shutdown();  // Runs every queued invocation, which must now be skipped.
  EXPECT_EQ(calls, at_return);
  EXPECT_EQ(errors, 0);
}

TEST(EventBusTest, EventReachesSubscribersOfEveryDeclaredBaseAsTheSameObject) {
  EventBus bus(EventBus::Options::default_setup("bases"));
  // The address is kept next to the value to show that subscribers of different types were given
  // parts of one object.
  Collected<std::pair<int, const void*>> roots;
  Collected<std::pair<int, const void*>> middles;
  Collected<std::pair<int, const void*>> leaves;
  Collected<std::pair<std::string, const void*>> tags;
  std::atomic<int> unrelated{0};
  auto on_root = bus.subscribe<Root>([&](const Root& e) { roots.add({e.id, &e}); });
  auto on_middle = bus.subscribe<Middle>([&](const Middle& e) { middles.add({e.id, &e}); });
  auto on_leaf = bus.subscribe<Leaf>([&](const Leaf& e) { leaves.add({e.id, &e}); });
  auto on_tagged = bus.subscribe<Tagged>([&](const Tagged& e) { tags.add({e.tag, &e}); });
  auto on_reading = bus.subscribe<Reading>([&](const Reading&) { ++unrelated; });

  Leaf leaf;
  leaf.id = 7;
  leaf.tag = "finish line";
  bus.publish(leaf);
  Middle middle;
  middle.id = 8;
  bus.publish(middle);
  bus.publish(Root{9});
  await_marker(bus);

  ASSERT_EQ(leaves.items().size(), 1u);
  // The pointer was taken from a const Leaf&, so it has to become a Leaf pointer again before
  // converting to a base. Comparing the raw address with that of Tagged, the second base, would
  // ignore its offset within Leaf.
  const auto* const published = static_cast<const Leaf*>(leaves.items()[0].second);
  EXPECT_EQ(leaves.items()[0].first, 7);
  const auto seen_roots = roots.items();
  // One entry for each published event. A fourth would mean that the Leaf reached Root subscribers
  // twice.
  ASSERT_EQ(seen_roots.size(), 3u);
  EXPECT_EQ(seen_roots[0],
            std::make_pair(7, static_cast<const void*>(static_cast<const Root*>(published))));
  EXPECT_EQ(seen_roots[1].first, 8);
  EXPECT_EQ(seen_roots[2].first, 9);
  const auto seen_middles = middles.items();
  ASSERT_EQ(seen_middles.size(), 2u);
  EXPECT_EQ(seen_middles[0],
            std::make_pair(7, static_cast<const void*>(static_cast<const Middle*>(published))));
  EXPECT_EQ(seen_middles[1].first, 8);
  // Middle has Root as its only base and adds no data, so both parts start at the same address and
  // no conversion is needed.
  EXPECT_EQ(seen_middles[1].second, static_cast<const void*>(seen_roots[1].second));
  const auto seen_tags = tags.items();
  ASSERT_EQ(seen_tags.size(), 1u);
  EXPECT_EQ(seen_tags[0],
            std::make_pair(std::string("finish line"),
                           static_cast<const void*>(static_cast<const Tagged*>(published))));
  EXPECT_EQ(unrelated, 0);
}

TEST(EventBusTest, AllHandlersShareOneEventObjectThatIsNeverCopied) {
  for (const Path path : {Path::kPublish, Path::kPublishAsync}) {
    EventBus bus(EventBus::Options::configured_setup("shared", 3));
    Collected<const void*> seen;
    std::vector<EventBus::Subscription> subs;
    for (int i = 0; i < 3; ++i) {
      subs.push_back(bus.subscribe<CopyCounted>([&](const CopyCounted& e) { seen.add(&e); }));
    }
    // Reset in each round because both paths share the static counter.
    CopyCounted::copies = 0;
    send(bus, path, CopyCounted{});
    ASSERT_TRUE(seen.await_size(3)) << path_name(path);
    const auto addresses = seen.items();
    // The handlers may run on three different threads, yet must all be given the same address.
    EXPECT_EQ(addresses[0], addresses[1]) << path_name(path);
    EXPECT_EQ(addresses[0], addresses[2]) << path_name(path);
    EXPECT_EQ(CopyCounted::copies, 0) << path_name(path);
  }
}

TEST(EventBusTest, DestroyingTheBusDeliversWhatIsQueuedAndOutlivingSubscriptionsAreHarmless) {
  // Outlives the bus on purpose: handlers are still counting while the bus is being destroyed.
  std::atomic<int> calls{0};
  EventBus::Subscription sub;
  {
    EventBus bus(EventBus::Options::configured_setup("short", 2));
    sub = bus.subscribe<Reading>([&](const Reading&) { ++calls; });
    // The block ends straight after the last publish_async, so the destructor has to deliver
    // whatever is still queued.
    for (int i = 0; i < 1000; ++i) bus.publish_async(Reading{i});
  }
  EXPECT_EQ(calls, 1000);
  // subscribed() describes the handle, not the bus, so it stays true until unsubscribe is called,
  // which must work without the bus.
  EXPECT_TRUE(sub.subscribed());
  sub.unsubscribe();
  EXPECT_FALSE(sub.subscribed());
}

TEST(EventBusTest, MovingASubscriptionKeepsItsHandlerAndAssigningOneDropsTheOldHandler) {
  EventBus bus(EventBus::Options::default_setup("moves"));
  std::atomic<int> first_calls{0};
  std::atomic<int> second_calls{0};
  auto first = bus.subscribe<Reading>([&](const Reading&) { ++first_calls; });
  auto second = bus.subscribe<Reading>([&](const Reading&) { ++second_calls; });

  EventBus::Subscription held(std::move(first));
  // A moved-from subscription is empty and no longer owns the handler.
  EXPECT_FALSE(first.subscribed());
  bus.publish(Reading{1});
  await_marker(bus);
  EXPECT_EQ(first_calls, 1);

  held = std::move(second);  // Unsubscribes the first handler.
  bus.publish(Reading{2});
  await_marker(bus);
  EXPECT_EQ(first_calls, 1);
  // The second handler was subscribed throughout and received both events, while the first stopped
  // at one when its subscription was replaced.
  EXPECT_EQ(second_calls, 2);
  EXPECT_TRUE(held.subscribed());
}

TEST(EventBusTest, ShutdownDeliversWhatIsQueuedDropsLaterEventsAndIsIdempotent) {
  test::CapturedLog log("runtime.event_bus");
  EventBus bus(EventBus::Options::default_setup("drain"));
  CountDownLatch release(1);
  Collected<int> delivered;
  auto sub = bus.subscribe<Reading>([&](const Reading& r) {
    // Event 0 blocks the only handler thread, so the events after it stay queued until the test
    // releases it.
    if (r.value == 0) release.wait_for(kDeadline);
    delivered.add(r.value);
  });
  for (int i = 0; i < 100; ++i) bus.publish(Reading{i});
  for (int i = 100; i < 200; ++i) bus.publish_async(Reading{i});

  // Runs on its own thread because shutdown cannot finish while the handler is held.
  std::jthread closer([&] { bus.shutdown(); });
  // Hold the handler thread until intake has visibly stopped, so the drain is really tested.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // No handler takes a Probe, so a warning naming it appears only when the bus refuses it. That is
  // the visible sign that intake has stopped.
  while (log.texts(Poco::Message::PRIO_WARNING, "Probe").empty()) {
    bus.publish(Probe{});
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "shutdown never stopped intake";
  }
  release.count_down();
  closer.join();

  auto values = delivered.items();
  // Sorted because completeness is checked here, not order: each value from 0 to 199 must appear
  // exactly once.
  std::sort(values.begin(), values.end());
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(values, expected);

  bus.publish(Reading{500});
  bus.publish_async(Reading{501});
  bus.shutdown();
  EXPECT_EQ(delivered.items().size(), 200u);
  // One event refused on each publishing path makes two warnings.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "Reading").size(), 2u);
}

TEST(EventBusTest, ShutdownFromAHandlerIsRejectedAndTheBusKeepsWorking) {
  EventBus bus(EventBus::Options::default_setup("self"));
  Collected<std::string> errors;
  // Runs on a thread of the bus, where waiting for the bus's threads to end would mean waiting for
  // itself.
  auto sub = bus.subscribe<Reading>([&](const Reading&) {
    try {
      bus.shutdown();
      // Records an empty text if nothing was thrown, so the test fails on the message and not
      // after a timeout.
      errors.add("");
    } catch (const std::logic_error& e) {
      errors.add(e.what());
    }
  });
  bus.publish(Reading{1});
  bus.publish(Reading{2});
  // The second entry shows that events are still delivered after the first refusal.
  ASSERT_TRUE(errors.await_size(2));
  EXPECT_THAT(errors.items()[0], HasSubstr("own threads"));
  EXPECT_THAT(errors.items()[1], HasSubstr("own threads"));
}

}  // namespace
}  // namespace pacenet::runtime
