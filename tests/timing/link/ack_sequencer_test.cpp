// AckSequencer and DurableAck: acknowledgements leave in frame order, each only once its frame's
// data is settled as stored; a failure withholds it and every later one and reports the break.

#include "timing/link/ack_sequencer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pacenet::timing {
namespace {

// An outgoing message that names itself, so the test can read the order on the "wire".
class NamedAck final : public OutgoingMessage {
 public:
  explicit NamedAck(std::string name) : name_(std::move(name)) {}
  std::vector<std::uint8_t> encode() const override { return {}; }
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return name_; }

 private:
  std::string name_;
};

class AckSequencerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AckSequencer> make(AckSequencerSettings settings = {}) {
    return AckSequencer::create(
        [this](std::shared_ptr<const OutgoingMessage> ack) {
          wire_.emplace_back(ack->message_name());
          return true;
        },
        [this](const std::string& reason) { breaks_.push_back(reason); }, settings);
  }
  static std::shared_ptr<const OutgoingMessage> ack(std::string name) {
    return std::make_shared<NamedAck>(std::move(name));
  }

  std::vector<std::string> wire_;
  std::vector<std::string> breaks_;
};

TEST_F(AckSequencerTest, AnAckWaitsForItsDataAndNoLaterAckOvertakesIt) {
  auto acks = make();
  acks->send(ack("status 1"));
  auto records = acks->defer(ack("records 2"), "records");
  acks->send(ack("status 3"));
  auto part = records->part();  // the store holds the records
  records->handled();           // the handler is done; the commit is not
  EXPECT_EQ(wire_, (std::vector<std::string>{"status 1"}));
  EXPECT_EQ(acks->waiting(), 2u);

  part.done();  // committed
  EXPECT_EQ(wire_, (std::vector<std::string>{"status 1", "records 2", "status 3"}));
  EXPECT_TRUE(breaks_.empty());
  EXPECT_TRUE(acks->await_empty(std::chrono::milliseconds(0)));
}

TEST_F(AckSequencerTest, ADataFailureWithholdsItsAckAndEveryLaterOneAndBreaksOnce) {
  auto acks = make();
  auto first = acks->defer(ack("records 1"), "records");
  auto second = acks->defer(ack("records 2"), "records");
  acks->send(ack("status 3"));
  second->handled();  // ready, but behind the first
  {
    auto part = first->part();
    first->handled();
    part.fail("database is locked");
  }
  EXPECT_TRUE(wire_.empty());
  ASSERT_EQ(breaks_.size(), 1u);
  EXPECT_NE(breaks_[0].find("database is locked"), std::string::npos) << breaks_[0];
  EXPECT_TRUE(acks->broken());

  // Nothing more leaves this connection, and new data frames are refused at once.
  acks->send(ack("status 4"));
  auto later = acks->defer(ack("records 5"), "records");
  EXPECT_TRUE(later->settled());
  EXPECT_TRUE(wire_.empty());
  EXPECT_EQ(breaks_.size(), 1u);
}

TEST_F(AckSequencerTest, LosingTrackOfAnAckNeverAcknowledges) {
  const std::vector<std::string> cases{"event dropped unhandled", "part dropped open"};
  for (const auto& how : cases) {
    SCOPED_TRACE(how);
    wire_.clear();
    breaks_.clear();
    auto acks = make();
    {
      auto deferred = acks->defer(ack("records"), "records");
      if (how == "part dropped open") {
        auto part = deferred->part();
        deferred->handled();
      }
    }
    EXPECT_TRUE(wire_.empty());
    EXPECT_EQ(breaks_.size(), 1u);
  }
}

TEST_F(AckSequencerTest, TooManyWaitingAcksBreakTheLineInsteadOfGrowingIt) {
  auto acks = make({.max_waiting = 2});
  auto a = acks->defer(ack("a"), "records");
  auto b = acks->defer(ack("b"), "records");
  auto c = acks->defer(ack("c"), "records");
  EXPECT_TRUE(c->settled());
  EXPECT_TRUE(acks->broken());
  EXPECT_EQ(breaks_.size(), 1u);
  EXPECT_EQ(acks->waiting(), 0u);
}

}  // namespace
}  // namespace pacenet::timing
