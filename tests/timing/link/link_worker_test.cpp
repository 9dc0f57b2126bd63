/*
 * Runs a LinkWorker over real TCP connections on loopback and over a link whose reads follow a
 * script. Bytes from the peer pass through the link and its stream decoder and come out as events
 * on the worker's bus, while queued messages travel the other way to the socket. An EventRecorder
 * turns the events into short texts, and waiting for a number of them is how a test keeps in step
 * with the worker. Recorders subscribe before the worker starts, so no early event is lost.
 * TcpTimingLink is also tested alone, for its settings, a refused connection and the addresses of
 * both ends.
 */
#include "timing/link/link_worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "support/captured_log.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/link_stream_exception.h"
#include "timing/decode/timing_stream_decoder.h"
#include "timing/event_recorder.h"
#include "timing/frame_fixture.h"
#include "timing/frames/link_error_event.h"
#include "timing/frames/link_state_event.h"
#include "timing/link/link_stopped_event.h"
#include "timing/link/tcp_timing_link.h"
#include "timing/loopback_peer.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::Le;
using link_test::EventRecorder;
using link_test::LoopbackPeer;

// An outgoing message of fixed bytes.
class RawMessage final : public OutgoingMessage {
 public:
  explicit RawMessage(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> encode() const override { return bytes_; }
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return "RawMessage"; }

 private:
  Bytes bytes_;
};

// The id comes back as `record_id` of the decoded message, which lets a test tell one frame from
// another and check their order.
Bytes value_list_frame(std::int64_t id) {
  return frame_test::frame({.type = 0x3B, .flags = 0x00, .tag = {0x00, 0x00}},
                           Le().i64(id).i32(2).text("v").i32(0));
}

// An error with code 3001 that ends the link reads "error 3001 stops"; a state with code 1000 that
// lets it run on reads "state 1000".
std::string describe_event(const LinkEvent& e) {
  return std::string(e.error ? "error " : "state ") + std::to_string(e.code) +
         (e.stops_link() ? " stops" : "");
}

// Records the worker's link events, its stop, and value-list messages.
void record_all(EventRecorder& recorder, runtime::EventBus& bus) {
  // All three kinds go into one recorder, so its entries also show the order between kinds, and a
  // stray event breaks an exact comparison.
  recorder.record<LinkEvent>(bus, describe_event);
  recorder.record<LinkStoppedEvent>(bus, [](const LinkStoppedEvent&) { return "stopped"; });
  recorder.record<ValueListMessage>(
      bus, [](const ValueListMessage& m) { return "value " + std::to_string(m.record_id); });
}

class LinkWorkerTcpTest : public ::testing::Test {
 protected:
  void connect(TcpTimingLinkSettings link_settings = {.read_timeout = std::chrono::seconds(30)},
               LinkWorkerSettings worker_settings = {}) {
    decoder_ = std::make_shared<TimingStreamDecoder>(LinkKind::kSecondKind,
                                                     TimingStreamDecoderSettings{}, clock_);
    // Set before the worker starts reading, so the identity is in place for the first frame.
    decoder_->set_local_identity(frame_test::identity());
    link_ = std::make_shared<TcpTimingLink>(Poco::Net::IPAddress("127.0.0.1"), peer_.port(),
                                            decoder_, link_settings);
    // The connect succeeds before the peer calls accept, because the system completes connections
    // to a listening socket on its own.
    link_->connect();
    ASSERT_TRUE(peer_.accept());
    worker_ = std::make_unique<LinkWorker>(link_, worker_settings, clock_);
    record_all(recorder_, worker_->event_bus());
    worker_->start();
  }
  // The recorder is destroyed before the worker, so its handlers are removed first and the worker
  // is ended here. A test that never called connect() has no worker, and the reset then does
  // nothing.
  void TearDown() override {
    recorder_.unsubscribe();
    worker_.reset();
  }

  // Shared by the decoder and the worker. Time on it moves only when a test advances it, so a
  // pause of the worker never ends by itself.
  runtime::ManualClock clock_;
  LoopbackPeer peer_;
  std::shared_ptr<TimingStreamDecoder> decoder_;
  std::shared_ptr<TcpTimingLink> link_;
  std::unique_ptr<LinkWorker> worker_;
  EventRecorder recorder_;
};

TEST_F(LinkWorkerTcpTest, PublishesDecodedFramesAndWritesQueuedMessagesInOrder) {
  connect();
  EXPECT_TRUE(link_->is_connected());
  // Two frames in one send and a third in another: frames must be found by their own bounds in the
  // stream, not by how the bytes arrive.
  peer_.send(frame_test::concat({value_list_frame(1), value_list_frame(2)}));
  peer_.send(value_list_frame(3));
  EXPECT_EQ(recorder_.wait_for(3), (std::vector<std::string>{"value 1", "value 2", "value 3"}));

  for (std::uint8_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(worker_->enqueue(std::make_shared<RawMessage>(Bytes{i, i, i})));
  }
  // Three messages of three equal bytes each, so a swapped or interleaved write would show in the
  // pattern.
  EXPECT_EQ(peer_.receive(9), (Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3}));

  worker_->stop();
  EXPECT_FALSE(worker_->is_running());
  // After the stop a message is refused with false, so the caller learns that it will not be sent.
  EXPECT_FALSE(worker_->enqueue(std::make_shared<RawMessage>(Bytes{4})));
  EXPECT_EQ(recorder_.wait_for(4).back(), "stopped");
  EXPECT_TRUE(peer_.sees_end_of_stream());
}

// Each case ends its connection, so each builds its own peer, link and worker; of the fixture only
// the clock is used.
TEST_F(LinkWorkerTcpTest, APeerThatClosesOrResetsStopsTheLinkWithOneEventAndStopAddsNone) {
  struct Case {
    bool reset;
    std::string event;
  };
  for (const Case& c : {Case{false, "error 3001 stops"}, Case{true, "error 3002 stops"}}) {
    LoopbackPeer peer;
    auto decoder = std::make_shared<TimingStreamDecoder>(LinkKind::kSecondKind);
    auto link = std::make_shared<TcpTimingLink>(
        Poco::Net::IPAddress("127.0.0.1"), peer.port(), decoder,
        TcpTimingLinkSettings{.read_timeout = std::chrono::seconds(30)});
    link->connect();
    ASSERT_TRUE(peer.accept());
    LinkWorker worker(link, {}, clock_);
    EventRecorder recorder;
    record_all(recorder, worker.event_bus());
    worker.start();
    // close() ends the stream in order and must give 3001, while reset() aborts the connection and
    // must give 3002.
    c.reset ? peer.reset() : peer.close();

    EXPECT_EQ(recorder.wait_for(1), std::vector<std::string>{c.event});
    EXPECT_FALSE(link->is_connected());
    worker.stop();
    // That an event is absent can only be checked once the bus has delivered everything published
    // so far.
    ASSERT_TRUE(worker.event_bus().await_handled(std::chrono::seconds(10)));
    EXPECT_EQ(recorder.entries(), std::vector<std::string>{c.event})
        << "the failure was the worker's last word; the stop adds none";
    EXPECT_FALSE(worker.is_running());
  }
}

TEST_F(LinkWorkerTcpTest, StopEndsAReaderBlockedInRecvAndPublishesOneStoppedEvent) {
  // With a read time-out of an hour only the stop can free the reader; if it failed to, the test
  // would hang.
  connect({.read_timeout = std::chrono::hours(1)});
  worker_->stop();
  worker_->stop();
  EXPECT_EQ(recorder_.wait_for(1), std::vector<std::string>{"stopped"});
  EXPECT_EQ(recorder_.entries().size(), 1u);
  EXPECT_FALSE(link_->is_connected());
}

TEST_F(LinkWorkerTcpTest, ASilentPeerMakesTheReaderPauseOnTheClockAndReadOn) {
  // The capture begins before the worker runs, so the first message cannot slip past it.
  test::CapturedLog log(std::string(LinkWorker::kLoggerName));
  // Two kinds of time meet here: the read gives up after 20 ms of real time, the pause that
  // follows lasts 3 s on the manual clock.
  connect({.read_timeout = std::chrono::milliseconds(20)},
          {.timeout_pause = std::chrono::seconds(3)});
  const auto pauses = [&](std::size_t count) {
    return log.await_texts(Poco::Message::PRIO_INFORMATION, "nothing received", count,
                           std::chrono::seconds(10));
  };
  ASSERT_TRUE(pauses(1));
  clock_.advance(std::chrono::seconds(3));
  // A second message needs a finished pause and another read that timed out.
  ASSERT_TRUE(pauses(2)) << "the pause ends when its time is up on the clock";
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "nothing received").size(), 2u)
      << "the second pause runs on the clock too";
  // Silence is only logged; it is neither an event nor a reason to stop.
  EXPECT_TRUE(recorder_.entries().empty());
  EXPECT_TRUE(worker_->is_running());
}

TEST_F(LinkWorkerTcpTest, BytesThatArriveDuringTheTimeoutPauseAreReadWithoutWaitingItOut) {
  test::CapturedLog log(std::string(LinkWorker::kLoggerName));
  connect({.read_timeout = std::chrono::milliseconds(20)},
          {.timeout_pause = std::chrono::seconds(3)});
  ASSERT_TRUE(log.await_texts(Poco::Message::PRIO_INFORMATION, "nothing received", 1,
                              std::chrono::seconds(10)));
  // The clock is never advanced in this test. The frame can therefore only be read if arriving
  // bytes break the pause.
  const auto paused_at = clock_.steady_now();
  peer_.send(value_list_frame(5));
  EXPECT_EQ(recorder_.wait_for(1), std::vector<std::string>{"value 5"});
  EXPECT_EQ(clock_.steady_now(), paused_at) << "read before any of the pause ran out";
}

TEST_F(LinkWorkerTcpTest, AnUndecodableFrameIsAStateEventAndReadingGoesOn) {
  connect();
  // The frame's bounds are intact and only its content cannot be decoded, so the reader can step
  // over it to the next frame in the same send.
  const Bytes rows = frame_test::frame({.type = 0x24, .flags = 0x80}, Le().i32(77).i32(0).i32(0));
  peer_.send(frame_test::concat({rows, value_list_frame(6)}));
  EXPECT_EQ(recorder_.wait_for(2), (std::vector<std::string>{"state 1000", "value 6"}));
  EXPECT_TRUE(worker_->is_running());
}

TEST_F(LinkWorkerTcpTest, APeerThatStopsReadingFailsTheWriteNotTheReaderOrMemory) {
  // The write time-out of 200 ms ends the blocked write soon, and the queue limit of 8 is far
  // below the 64 messages offered.
  connect(
      {.read_timeout = std::chrono::seconds(30), .write_timeout = std::chrono::milliseconds(200)},
      {.max_queued_messages = 8});
  peer_.stop_reading();
  // 4 << 20 is 4,194,304 bytes, enough to fill the socket buffers within a few messages when
  // nobody reads. The queue holds shared pointers, so offering the message 64 times does not store
  // its bytes 64 times.
  const auto big = std::make_shared<RawMessage>(Bytes(4 << 20, 0x55));
  int refused = 0;
  // Counts the refusals: enqueue returns false at once when there is no room and does not block
  // the caller.
  for (int i = 0; i < 64; ++i) refused += worker_->enqueue(big) ? 0 : 1;
  EXPECT_GT(refused, 0) << "the queue is bounded";
  EXPECT_LE(worker_->queued(), 8u);
  const auto events = recorder_.wait_for(1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "error 3000 stops");
  EXPECT_FALSE(worker_->is_running());
}

TEST(TcpTimingLink, RefusesImpossibleSettingsBeforeConnectingAndDescribesItself) {
  auto decoder = std::make_shared<TimingStreamDecoder>(LinkKind::kSecondKind);
  const Poco::Net::IPAddress host("127.0.0.1");
  // 70'000 is above the highest port, 65535. The constructor accepts it; the check comes in
  // connect(), before any socket work.
  TcpTimingLink bad_port(host, 70'000, decoder);
  EXPECT_THROW(bad_port.connect(), std::invalid_argument);
  // Both settings are wrong, and the message must name the read time-out, so that one is checked
  // before the port.
  TcpTimingLink both(host, 70'000, decoder, {.read_timeout = std::chrono::milliseconds(-1)});
  try {
    both.connect();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("read time-out"), std::string::npos);
  }
  TcpTimingLink link(host, 5000, decoder);
  EXPECT_EQ(link.describe(), "/127.0.0.1:5000");
  EXPECT_FALSE(link.is_connected());
  // The address belongs to the interface a connection uses, so there is none before connecting.
  EXPECT_EQ(link.local_mac_address(), std::nullopt);
}

TEST(TcpTimingLink, AConnectionRefusedIsALinkIoException) {
  std::uint16_t port = 0;
  {
    // The peer is made only to obtain a port and is gone at the end of the block. Nothing listens
    // there any more, so the connect is refused at once.
    LoopbackPeer closed;
    port = closed.port();
  }
  TcpTimingLink link(Poco::Net::IPAddress("127.0.0.1"), port,
                     std::make_shared<TimingStreamDecoder>(LinkKind::kSecondKind));
  EXPECT_THROW(link.connect(), LinkIoException);
  EXPECT_FALSE(link.is_connected());
}

TEST(TcpTimingLink, ReportsBothEndsAndSixMacBytes) {
  LoopbackPeer peer;
  TcpTimingLink link(Poco::Net::IPAddress("127.0.0.1"), peer.port(),
                     std::make_shared<TimingStreamDecoder>(LinkKind::kSecondKind));
  link.connect();
  ASSERT_TRUE(peer.accept());
  // Over loopback both ends have the same address.
  EXPECT_EQ(link.local_address()->toString(), "127.0.0.1");
  EXPECT_EQ(link.remote_address()->toString(), "127.0.0.1");
  EXPECT_TRUE(link.local_host_name().has_value());
  EXPECT_TRUE(link.local_mac_address().has_value());
  link.close();
  EXPECT_FALSE(link.is_connected());
  EXPECT_TRUE(peer.sees_end_of_stream());
}

// A link whose reads follow a script, for the reader's failure counting.
class ScriptedLink final : public TimingLink {
 public:
  using Step = std::function<std::optional<IncomingMessage>()>;
  // Steps can be added while the reader is already waiting, which lets a test extend the script
  // after checking a state in between.
  void push(Step step) {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    changed_.notify_all();
  }
  void connect() override {}
  void close() override {}
  // Wakes a reader waiting in read_message, which then ends with an end-of-stream fault. Without
  // the wake it would sit out its 10 s.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shut_ = true;
    }
    changed_.notify_all();
  }
  std::string describe() const override { return "scripted"; }
  bool is_connected() const override { return true; }
  std::optional<IncomingMessage> read_message() override {
    Step step;
    {
      std::unique_lock lock(mutex_);
      // The limit of 10 s turns a script that ran dry into an end of stream instead of a hang. A
      // shutdown goes before any steps still queued.
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shut_ || !steps_.empty(); });
      if (shut_ || steps_.empty()) throw LinkIoException(LinkIoFault::kEndOfStream, "shut");
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    // The step runs after the lock is released, so it may throw or take its time without blocking
    // push() or shutdown().
    return step();
  }
  void write_message(const std::shared_ptr<const OutgoingMessage>&) override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;  // guarded by mutex_
  bool shut_ = false;       // guarded by mutex_
};

TEST(LinkWorker, ThreeCountedFailuresInARowStopTheLinkAndAMessageResetsTheCount) {
  const auto failing = []() -> std::optional<IncomingMessage> {
    throw LinkIoException(LinkIoFault::kOther, "flaky");
  };
  const auto message = []() -> std::optional<IncomingMessage> {
    ValueListMessage m;
    m.record_id = 1;
    return IncomingMessage(std::move(m));
  };
  auto link = std::make_shared<ScriptedLink>();
  // The count runs 1, 2, back to 0 with the message, then 1, 2. Without the reset, the fourth step
  // would already be the third failure and stop the link.
  for (const ScriptedLink::Step& step :
       std::vector<ScriptedLink::Step>{failing, failing, message, failing, failing}) {
    link->push(step);
  }
  LinkWorker worker(link);
  EventRecorder recorder;
  record_all(recorder, worker.event_bus());
  worker.start();
  EXPECT_EQ(recorder.wait_for(1), std::vector<std::string>{"value 1"});
  EXPECT_TRUE(worker.is_running()) << "two failures, a message, two failures";
  // The third failure in a row since the message, and the one that ends the worker.
  link->push(failing);
  EXPECT_EQ(recorder.wait_for(2), (std::vector<std::string>{"value 1", "error 3000 stops"}));
  EXPECT_FALSE(worker.is_running());
}

TEST(LinkWorker, StartTwiceOrStopUnstartedOnlyLogs) {
  test::CapturedLog log(std::string(LinkWorker::kLoggerName));
  auto link = std::make_shared<ScriptedLink>();
  LinkWorker worker(link);
  // Stopping a worker that never started must return at once and leave it able to start
  // afterwards.
  worker.stop();
  worker.start();
  worker.start();
  EXPECT_TRUE(worker.is_running());
  // Exactly one entry each: the first start and the later running state add none of these
  // messages.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "not running").size(), 1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "started before").size(), 1u);
}

}  // namespace
}  // namespace pacenet::timing
