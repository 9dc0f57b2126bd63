#include "timing/service/link_data_coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/link/second_kind_link_session.h"

namespace pacenet::timing {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const QueryResult> answering(std::int64_t request_id) {
  auto result = std::make_shared<QueryResult>();
  result->request_id = request_id;
  return result;
}

// Counts the events it sees; waits (with a real deadline) until it has seen a number of them.
class CountingListener final : public LinkReplyListener {
 public:
  void on_reply(const LinkReplyEvent&) override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool await_count(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class RecordingSink final : public LinkDataSink {
 public:
  void on_link_data(const LinkReplyEvent& event) override {
    std::lock_guard lock(mutex_);
    indexes_.push_back(event.index());
  }
  std::vector<std::size_t> indexes() {
    std::lock_guard lock(mutex_);
    return indexes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::size_t> indexes_;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    bus_.set_error_handler([this](const runtime::EventBus::PublicationError& error) {
      std::lock_guard lock(errors_mutex_);
      errors_.push_back(error.message);
    });
  }
  ~CoordinatorTest() override { coordinator_.stop(); }

  std::vector<std::string> errors() {
    std::lock_guard lock(errors_mutex_);
    return errors_;
  }

  // Before the bus: its error handler writes here until the bus is gone.
  std::mutex errors_mutex_;
  std::vector<std::string> errors_;
  runtime::EventBus bus_{runtime::EventBus::Options::configured_setup("coordinator-test", 4)};
  runtime::ManualClock clock_;
  std::shared_ptr<TimingLinkSession> session_ = std::make_shared<SecondKindLinkSession>(
      "127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), 1, bus_);
  RecordingSink sink_;
  LinkDataCoordinator coordinator_{bus_, &sink_};
};

TEST_F(CoordinatorTest, ReplyOnTheBusReachesTheWaiterAndTheSink) {
  auto listener = std::make_shared<SecondKeyReplyListener>(session_, 11, clock_, "reply");
  auto registration = coordinator_.register_listener(listener);
  std::optional<bool> returned;
  std::thread waiter([&] {
    try {
      listener->await_reply(10'000ms);
      returned = true;
    } catch (...) {
      returned = false;
    }
  });
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  bus_.publish(LinkSecondKeyReplyEvent{{answering(11), session_}});
  waiter.join();
  EXPECT_EQ(returned, true);
  registration.release();
  EXPECT_EQ(coordinator_.listener_count(), 0u);
  EXPECT_EQ(sink_.indexes(),
            std::vector<std::size_t>{LinkReplyEvent(LinkSecondKeyReplyEvent{}).index()});
}

TEST_F(CoordinatorTest, SessionDropOnTheBusWakesTheWaiterWithAnError) {
  auto listener = std::make_shared<LiveReplyListener>(session_, 3, clock_, "live reply");
  auto registration = coordinator_.register_listener(listener);
  std::optional<std::string> error;
  std::thread waiter([&] {
    try {
      listener->await_reply(10'000ms);
    } catch (const LinkReplyAborted& e) {
      error = e.what();
    } catch (...) {
      error = "wrong exception";
    }
  });
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  bus_.publish(LinkSessionEvent{session_, LinkSessionState::kLinkDown, "peer reset"});
  waiter.join();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("peer reset"), std::string::npos) << *error;
  EXPECT_TRUE(sink_.indexes().empty()) << "session events are not link data";
}

TEST_F(CoordinatorTest, TimedOutWaitLeavesNoListenerRegistered) {
  auto listener = std::make_shared<FirstKeyReplyListener>(session_, 1, clock_, "first-key reply");
  bool timed_out = false;
  std::thread waiter([&] {
    auto registration = coordinator_.register_listener(listener);
    try {
      listener->await_reply(200ms);
    } catch (const LinkReplyTimeout&) {
      timed_out = true;
    }
  });
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  EXPECT_EQ(coordinator_.listener_count(), 1u);
  clock_.advance(200ms);
  waiter.join();
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(coordinator_.listener_count(), 0u);
}

TEST_F(CoordinatorTest, UnmatchedRepliesAreIgnoredSafely) {
  // Nobody waits at all, then only a listener for another id.
  bus_.publish(LinkRecordReplyEvent{{answering(5), session_}});
  bus_.publish(LinkValueReplyEvent{{nullptr, session_}});
  auto waiting = std::make_shared<FirstKeyReplyListener>(session_, 6, clock_, "reply");
  auto counting = std::make_shared<CountingListener>();
  auto a = coordinator_.register_listener(waiting);
  auto b = coordinator_.register_listener(counting);
  bus_.publish(LinkRecordReplyEvent{{answering(5), session_}});
  bus_.publish(LinkRecordReplyEvent{{nullptr, nullptr}});
  ASSERT_TRUE(counting->await_count(2));
  EXPECT_FALSE(waiting->released());
  EXPECT_TRUE(errors().empty());
}

TEST_F(CoordinatorTest, ConcurrentAddAndRemoveNeverFailsOrMissesAStableListener) {
  constexpr int kStable = 8;
  constexpr int kChurners = 8;
  constexpr int kEvents = 300;
  std::vector<std::shared_ptr<CountingListener>> stable;
  std::vector<LinkDataCoordinator::Registration> registrations;
  for (int i = 0; i < kStable; ++i) {
    stable.push_back(std::make_shared<CountingListener>());
    registrations.push_back(coordinator_.register_listener(stable.back()));
  }
  std::atomic<bool> done{false};
  std::vector<std::jthread> churners;
  for (int i = 0; i < kChurners; ++i) {
    churners.emplace_back([&] {
      while (!done.load()) {
        auto transient = std::make_shared<CountingListener>();
        coordinator_.add_listener(transient);
        coordinator_.remove_listener(transient);
      }
    });
  }
  // Publishes on the bus's handler threads and dispatches directly from this one, both racing
  // the churn.
  for (int i = 0; i < kEvents; ++i) {
    bus_.publish(LinkSummaryReplyEvent{{nullptr, session_}});
    coordinator_.dispatch(LinkSummaryReplyEvent{{nullptr, session_}});
  }
  for (auto& listener : stable) EXPECT_TRUE(listener->await_count(2 * kEvents));
  done = true;
  churners.clear();
  for (auto& listener : stable) EXPECT_EQ(listener->count(), 2 * kEvents);
  EXPECT_EQ(coordinator_.listener_count(), static_cast<std::size_t>(kStable));
  EXPECT_TRUE(errors().empty());
}

TEST_F(CoordinatorTest, StopUnsubscribesFromTheBus) {
  auto counting = std::make_shared<CountingListener>();
  auto registration = coordinator_.register_listener(counting);
  coordinator_.stop();
  coordinator_.stop();
  bus_.publish(LinkSummaryReplyEvent{{nullptr, session_}});
  bus_.shutdown();
  EXPECT_EQ(counting->count(), 0);
}

}  // namespace
}  // namespace pacenet::timing
