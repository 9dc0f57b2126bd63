#include "timing/service/link_reply_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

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

class ReplyListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<TimingLinkSession> make_session() {
    return std::make_shared<SecondKindLinkSession>("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                                   1, bus_);
  }

  runtime::EventBus bus_{runtime::EventBus::Options::default_setup("reply-listener-test")};
  runtime::ManualClock clock_;
  std::shared_ptr<TimingLinkSession> session_ = make_session();
  std::shared_ptr<TimingLinkSession> other_session_ = make_session();
};

TEST_F(ReplyListenerTest, OpensOnlyForItsClassSessionAndId) {
  FirstKeyReplyListener listener(session_, 42, clock_, "first-key reply");
  const LinkReplyEvent ignored[] = {
      LinkSecondKeyReplyEvent{{answering(42), session_}},  // another class, same id
      LinkRecordReplyEvent{{answering(42), other_session_}},
      LinkRecordReplyEvent{{answering(43), session_}},
      LinkRecordReplyEvent{{nullptr, session_}},  // no id never matches
      LinkSessionEvent{other_session_, LinkSessionState::kLinkDown, "other"},
      LinkSessionEvent{session_, LinkSessionState::kFrameFailure, "survivable"},
  };
  for (const auto& event : ignored) {
    listener.on_reply(event);
    EXPECT_FALSE(listener.released()) << "event index " << event.index();
  }
  listener.on_reply(LinkRecordReplyEvent{{answering(42), session_}});
  EXPECT_TRUE(listener.released());
  EXPECT_NO_THROW(listener.await_reply(0ms)) << "a reply before the wait is not lost";
  listener.on_reply(LinkSessionEvent{session_, LinkSessionState::kClosed, "late"});
  EXPECT_NO_THROW(listener.await_reply(0ms)) << "the first outcome stays";
}

TEST_F(ReplyListenerTest, SummaryListenerTakesAnySummaryOnItsSession) {
  SummaryReplyListener listener(session_, std::nullopt, clock_, "summary");
  listener.on_reply(LinkSummaryReplyEvent{{nullptr, other_session_}});
  EXPECT_FALSE(listener.released());
  listener.on_reply(LinkSummaryReplyEvent{{nullptr, session_}});
  EXPECT_TRUE(listener.released());
}

TEST_F(ReplyListenerTest, ValueListenerMatchesByValueAndToleratesANullMessage) {
  ValueReplyListener listener(session_, 7, clock_, "value reply");
  listener.on_reply(LinkValueReplyEvent{{nullptr, session_}});
  EXPECT_FALSE(listener.released());
  auto message = std::make_shared<ValueListMessage>();
  message->record_id = 7;
  listener.on_reply(LinkValueReplyEvent{{message, session_}});
  EXPECT_TRUE(listener.released());
}

TEST_F(ReplyListenerTest, WaitEndsWithTimeoutOnTheClock) {
  DetailReplyListener listener(session_, 5, clock_, "detail reply");
  std::optional<std::string> error;
  std::thread waiter([&] {
    try {
      listener.await_reply(500ms);
    } catch (const LinkReplyTimeout& e) {
      error = e.what();
    } catch (...) {
      error = "wrong exception";
    }
  });
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  clock_.advance(499ms);
  ASSERT_TRUE(clock_.await_waiters(1, 10s)) << "still waiting before the time-out";
  clock_.advance(1ms);
  waiter.join();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("detail reply"), std::string::npos) << *error;
}

TEST_F(ReplyListenerTest, ReplyOrSessionDropWakesAWaitingCaller) {
  struct Case {
    const char* name;
    LinkReplyEvent event;
    bool aborted;
  };
  const Case cases[] = {
      {"reply", LinkEntryReplyEvent{{answering(9), session_}}, false},
      {"link down", LinkSessionEvent{session_, LinkSessionState::kLinkDown, "reset"}, true},
      {"closed", LinkSessionEvent{session_, LinkSessionState::kClosed, "bye"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryReplyListener listener(session_, 9, clock_, "entry reply");
    int outcome = -1;  // 0 returned, 1 aborted, 2 other
    std::thread waiter([&] {
      try {
        listener.await_reply(10'000ms);
        outcome = 0;
      } catch (const LinkReplyAborted&) {
        outcome = 1;
      } catch (...) {
        outcome = 2;
      }
    });
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    listener.on_reply(c.event);
    waiter.join();
    EXPECT_EQ(outcome, c.aborted ? 1 : 0);
  }
}

}  // namespace
}  // namespace pacenet::timing
