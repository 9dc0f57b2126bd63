/*
 * Tests a log channel that keeps recent messages in memory. log() gives each message the next
 * sequence number, stores it as a LogEvent, dropping the oldest when full, and hands it to the
 * listeners; readers take copies or ask events_after() for what followed a sequence they know.
 * Most tests call log() directly, while the last two attach the buffer to the root logger and log
 * through POCO. Those two detach it again, because the loggers outlive the test.
 */
#include "core/log_buffer.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/logging.h"
#include "support/captured_log.h"

namespace pacenet::app {
namespace {

Poco::Message message(const std::string& text,
                      Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION) {
  return Poco::Message("test.source", text, priority);
}

std::vector<std::string> texts(const std::vector<LogEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.text);
  return out;
}

TEST(LogBufferTest, AFullBufferDropsTheOldestEvent) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer);
  // Texts count from 0 but sequences from 1. Message 4,097 pushes out text 0 with sequence 1, so
  // the oldest event left is text 1 with sequence 2.
  for (int i = 0; i < 4'097; ++i) buffer->log(message(std::to_string(i)));
  const auto events = buffer->copy_events();
  ASSERT_EQ(events.size(), 4'096u);
  EXPECT_EQ(events.front().text, "1");
  EXPECT_EQ(events.front().sequence, 2u);
  EXPECT_EQ(events.back().text, "4096");
  EXPECT_EQ(events.back().sequence, 4'097u);
}

TEST(LogBufferTest, KeepsTheMessageFieldsAndACopyThatLaterAppendsLeaveAlone) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(3));
  buffer->log(message("disk full", Poco::Message::PRIO_ERROR));
  const auto copy = buffer->copy_events();
  buffer->log(message("later"));
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].text, "disk full");
  EXPECT_EQ(copy[0].source, "test.source");
  EXPECT_EQ(copy[0].priority_name(), "error");
  // A lower bound on the unit: a time in seconds would be about a thousand times too small to
  // pass.
  EXPECT_GT(copy[0].time_utc_ms, 1'600'000'000'000);
  EXPECT_EQ(buffer->copy_events().size(), 2u);
}

TEST(LogBufferTest, ACapacityOfZeroIsRefused) {
  EXPECT_THROW(Poco::AutoPtr<LogBuffer>(new LogBuffer(0)), std::invalid_argument);
}

TEST(LogBufferTest, EventsAfterASequenceGiveOnlyTheNewestWithinTheLimit) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(5));
  // Counting from 1 makes each text equal to its sequence, so the cases below can be read
  // directly.
  for (int i = 1; i <= 8; ++i) buffer->log(message(std::to_string(i)));  // keeps 4..8
  struct Case {
    std::uint64_t after;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  // The sequence asked for is itself left out: after 5 come 6, 7 and 8. With a limit of 2 the
  // reader gets 7 and 8 and misses 6, so a reader that falls behind skips forward to the newest
  // events.
  const std::vector<Case> cases{
      {0, 100, {"4", "5", "6", "7", "8"}},  // from before the oldest kept
      {5, 100, {"6", "7", "8"}},
      {5, 2, {"7", "8"}},  // the limit keeps the newest
      {8, 100, {}},        // nothing new
      {99, 100, {}},       // a sequence from the future
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.after) + "/" + std::to_string(c.limit));
    EXPECT_EQ(texts(buffer->events_after(c.after, c.limit)), c.expected);
  }
}

TEST(LogBufferTest, ListenersHearEachEventInOrderAndAThrowingOneStopsNoOther) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(2));
  std::vector<std::string> heard;
  // The throwing listener comes first, so the other two are heard only if its exception is caught
  // for each listener. It must not reach the caller of log() either.
  auto first = buffer->add_listener([](const LogEvent&) { throw std::runtime_error("broken"); });
  auto second = buffer->add_listener([&](const LogEvent& e) { heard.push_back("b:" + e.text); });
  auto third = buffer->add_listener([&](const LogEvent& e) { heard.push_back("c:" + e.text); });
  buffer->log(message("x"));
  EXPECT_EQ(heard, (std::vector<std::string>{"b:x", "c:x"}));

  // Giving up the handle removes its listener. The two left include the one that threw, so a
  // failure does not unsubscribe it.
  second.reset();
  EXPECT_EQ(buffer->listener_count(), 2u);
  buffer->log(message("y"));
  EXPECT_EQ(heard, (std::vector<std::string>{"b:x", "c:x", "c:y"}));
  EXPECT_EQ(texts(buffer->copy_events()), (std::vector<std::string>{"x", "y"}));
}

TEST(LogBufferTest, ALogCallFromInsideAnAppendDoesNotRecurseIntoTheBuffer) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(10));
  int calls = 0;
  auto handle = buffer->add_listener([&](const LogEvent&) {
    ++calls;
    // Without a guard this call would reach the same listener again without end. The inner message
    // is dropped altogether: it is neither stored nor passed on, which is why one call and one
    // text are expected.
    buffer->log(message("from the listener"));
  });
  buffer->log(message("outer"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(texts(buffer->copy_events()), (std::vector<std::string>{"outer"}));
}

TEST(LogBufferTest, ConcurrentAppendsAndReadsLoseNothingWithinTheCapacity) {
  // Exactly as many places as the four writers send messages, so any event missing at the end was
  // lost and not pushed out.
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(4 * 500));
  std::atomic<int> heard{0};
  auto handle = buffer->add_listener([&](const LogEvent&) { ++heard; });
  {
    // Leaving the block joins the threads in reverse order: the reader is told to stop and joined
    // first, then the writers. The checks after it therefore see finished writers.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&buffer, t] {
        for (int i = 0; i < 500; ++i) buffer->log(message(std::to_string(t)));
      });
    }
    std::jthread reader([&buffer](std::stop_token stop) {
      while (!stop.stop_requested()) (void)buffer->events_after(0, 10);
    });
  }
  const auto events = buffer->copy_events();
  EXPECT_EQ(events.size(), 2'000u);
  EXPECT_EQ(heard.load(), 2'000);
  // Steps of exactly 1 show that no sequence was given out twice or skipped and that events are
  // stored in the order of their numbers.
  for (std::size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  }
}

TEST(LogBufferTest, AttachedToTheRootItSeesLoggersThatWriteToTheRootChannel) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(10));
  // A logger with its own channel stands for one configured apart from the root.
  test::CapturedLog apart("test.log_buffer.apart");
  Poco::Logger& existing = runtime::get_logger("test.log_buffer.existing");
  // A POCO logger holds a channel pointer of its own, so replacing the channel of the root alone
  // would not reach this logger; attaching has to change it as well.
  existing.setChannel(Poco::Logger::root().getChannel());
  Poco::Channel* const root_before = Poco::Logger::root().getChannel();

  buffer->attach_to_root();
  buffer->attach_to_root();  // a second attach changes nothing
  existing.setLevel(Poco::Message::PRIO_INFORMATION);
  existing.information("existing logger");
  // A new POCO logger takes its channel from its nearest existing ancestor, here the logger that
  // was just switched to the buffer.
  Poco::Logger& later = runtime::get_logger("test.log_buffer.existing.child");
  later.setLevel(Poco::Message::PRIO_INFORMATION);
  later.information("made after the attach");
  runtime::get_logger("test.log_buffer.apart").information("apart");
  EXPECT_EQ(texts(buffer->copy_events()),
            (std::vector<std::string>{"existing logger", "made after the attach"}));
  EXPECT_EQ(apart.texts(Poco::Message::PRIO_INFORMATION, "apart").size(), 1u);

  buffer->detach_from_root();
  // Also guards the double attach: had the second call remembered the buffer as the earlier
  // channel, detaching would put the buffer back.
  EXPECT_EQ(Poco::Logger::root().getChannel(), root_before);
  existing.information("after detach");
  EXPECT_EQ(buffer->copy_events().size(), 2u);
}

// POCO's formatter writes a mark instead of an argument of the wrong type and the line still
// logs; the test programs' log channel turns that into a failure of the test that logged it.
TEST(LogBufferTest, ALineWhoseFormatCouldNotTakeItsArgumentsFailsTheTest) {
  Poco::AutoPtr<LogBuffer> buffer(new LogBuffer(10));
  // Attaching must leave the earlier root channel in use, since the failures expected below are
  // raised there while the buffer collects the same lines.
  buffer->attach_to_root();
  // The macro catches the failure raised inside the statement and passes only if there is exactly
  // one, with the given text in it.
  EXPECT_NONFATAL_FAILURE(
      runtime::get_logger("test.format").information("connection %Lu opened", 7ULL),
      "could not take");
  EXPECT_NONFATAL_FAILURE(runtime::get_logger("test.format").warning("%d bytes", std::size_t{12}),
                          "[ERRFMT] bytes");
  // POCO compares argument types exactly and converts nothing, so the size_t that %d rejected is
  // accepted by %z.
  runtime::get_logger("test.format")
      .information("%s of %z bytes", std::string("frame"), std::size_t{12});
  buffer->detach_from_root();
  ASSERT_EQ(buffer->copy_events().size(), 3u);
  EXPECT_EQ(buffer->copy_events().back().text, "frame of 12 bytes");
}

}  // namespace
}  // namespace pacenet::app
