// The relay's real link session against the fake timing device, over loopback sockets.

#include "timing/link/timing_link_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "fake_timing_device/fake_timing_device.h"
#include "support/captured_log.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/record_codec_util.h"
#include "timing/event_recorder.h"
#include "timing/frame_fixture.h"
#include "timing/frames/command_encoding_exception.h"
#include "timing/link/first_kind_link_session.h"
#include "timing/link/link_definition_event.h"
#include "timing/link/link_detail_reply_event.h"
#include "timing/link/link_device_status_event.h"
#include "timing/link/link_entry_reply_event.h"
#include "timing/link/link_live_reply_event.h"
#include "timing/link/link_notice_event.h"
#include "timing/link/link_ready_event.h"
#include "timing/link/link_record_reply_event.h"
#include "timing/link/link_second_key_reply_event.h"
#include "timing/link/link_session_event.h"
#include "timing/link/link_status_event.h"
#include "timing/link/link_summary_reply_event.h"
#include "timing/link/link_value_list_event.h"
#include "timing/link/link_value_reply_event.h"
#include "timing/link/second_kind_link_session.h"

namespace pacenet::timing {
namespace {

using namespace std::chrono_literals;
using link_test::EventRecorder;
using tools::Bytes;
using tools::FakeTimingDevice;
using tools::RelayFrame;
using tools::RelayFrameKind;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string id_text(const std::optional<std::int64_t>& id) {
  return id ? std::to_string(*id) : "none";
}

// Every application event of the link bus, as a short text.
void record_link_bus(EventRecorder& r, runtime::EventBus& bus) {
  r.record<LinkSessionEvent>(
      bus, [](const LinkSessionEvent& e) { return "session " + std::string(enum_name(e.state)); });
  r.record<LinkReadyEvent>(bus, [](const LinkReadyEvent&) { return "ready"; });
  r.record<LinkDeviceStatusEvent>(bus, [](const LinkDeviceStatusEvent& e) {
    return "status " + std::get<std::string>(e.message->system_properties.at("system.name"));
  });
  r.record<LinkValueReplyEvent>(
      bus, [](const LinkValueReplyEvent& e) { return "values " + id_text(e.value_id()); });
  r.record<LinkValueListEvent>(
      bus, [](const LinkValueListEvent& e) { return "records " + id_text(e.record_id()); });
  r.record<LinkStatusEvent>(bus, [](const LinkStatusEvent& e) {
    return "update " + std::to_string(e.message->record_id) + " " + std::to_string(e.first);
  });
  r.record<LinkNoticeEvent>(
      bus, [](const LinkNoticeEvent& e) { return "detail " + std::to_string(e.value); });
  r.record<LinkDefinitionEvent>(bus, [](const LinkDefinitionEvent& e) {
    return "definition " + std::to_string(e.message->request_id);
  });
  r.record<LinkRecordReplyEvent>(
      bus, [](const LinkRecordReplyEvent& e) { return "reply-a " + id_text(e.record_id()); });
  r.record<LinkDetailReplyEvent>(bus, [](const LinkDetailReplyEvent& e) {
    return "reply-c " + id_text(e.record_id()) + " #" + std::to_string(e.index().value_or(-1));
  });
  r.record<LinkSummaryReplyEvent>(
      bus, [](const LinkSummaryReplyEvent& e) { return "summary " + std::to_string(e.count()); });
}

// A command frame with a body of 1 MiB, to fill socket buffers quickly.
class BigMessage final : public OutgoingMessage {
 public:
  explicit BigMessage(const LinkStatus& status) {
    frame_ = {0x22, 0x80, 0x05, 0x00};
    frame_.insert(frame_.end(), status.peer_id->begin(), status.peer_id->end());
    frame_.insert(frame_.end(), status.peer_mac->begin(), status.peer_mac->end());
    frame_.insert(frame_.end(), {0x00, 0x00, 0x38, 0x00});
    frame_.insert(frame_.end(), status.session_id.begin(), status.session_id.end());
    frame_.insert(frame_.end(), status.local_mac.begin(), status.local_mac.end());
    frame_.insert(frame_.end(), {0x00, 0x00, 0x06, 0x56, 0x00, 0x04});
    frame_.resize(59, 0);
    frame_.insert(frame_.end(), {0x00, 0x00, 0x10, 0x00});  // 1 MiB, little-endian
    frame_.resize(63 + (1 << 20), 0);
  }
  std::vector<std::uint8_t> encode() const override { return frame_; }
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return "BigMessage"; }

 private:
  std::vector<std::uint8_t> frame_;
};

class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(tools::FakeTimingDeviceOptions options = {}) : device_(options) {}

  std::shared_ptr<TimingLinkSession> make_session(TimingLinkSessionSettings settings) {
    return std::make_shared<SecondKindLinkSession>("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                                   device_.port(), link_bus_, settings);
  }
  static TimingLinkSessionSettings settings() {
    TimingLinkSessionSettings s;
    s.link.read_timeout = 30s;
    s.link.write_timeout = 5s;
    return s;
  }
  // Connects and waits for the handshake to finish.
  void connect(TimingLinkSessionSettings s = settings()) {
    session_ = make_session(s);
    session_->connect();
    ASSERT_TRUE(device_.await_announcement(10s));
    ASSERT_EQ(recorder_.wait_for(2), (std::vector<std::string>{"session CONNECTED", "ready"}));
    ASSERT_TRUE(device_.await_received([](const auto& frames) { return frames.size() >= 3; }, 10s));
    base_ = recorder_.entries().size();
  }
  std::vector<std::string> events_after_handshake(std::size_t count) {
    const auto all = recorder_.wait_for(base_ + count);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(base_, all.size())), all.end()};
  }
  bool await_acks(std::size_t count) {
    return device_.await_received(
        [&](const std::vector<RelayFrame>& frames) {
          return static_cast<std::size_t>(std::count_if(
                     frames.begin(), frames.end(),
                     [](const auto& f) { return f.kind == RelayFrameKind::kEmptyAck; })) >= count;
        },
        10s);
  }
  void SetUp() override { record_link_bus(recorder_, link_bus_); }
  void TearDown() override {
    if (session_) session_->close();
    recorder_.unsubscribe();
    EXPECT_EQ(device_.problems(), std::vector<std::string>{});
  }

  FakeTimingDevice device_;
  runtime::EventBus link_bus_{runtime::EventBus::Options::default_setup("test-link-bus")};
  EventRecorder recorder_;
  std::shared_ptr<TimingLinkSession> session_;
  std::size_t base_ = 0;
};

TEST_F(SessionTest, ConnectLogsTheSessionIdAndAddressBytesToTheTrafficLog) {
  test::CapturedLog log(std::string(TrafficLogger::kLoggerName));
  frame_test::LoggerLevel trace(std::string(TrafficLogger::kLoggerName), Poco::Message::PRIO_TRACE);
  connect();
  const LinkStatus status = session_->get_status();
  EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE,
                      "SESSION_ID: " + TrafficLogger::bytes_to_hex(status.session_id))
                .size(),
            1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE, "LOCAL_MAC: ").size(), 1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE, "REMOTE_ADDRESS: 7F000001").size(), 1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE, "ADDRESS: 7F000001").size(), 2u)
      << "the local and the remote address";
}

TEST_F(SessionTest, ConnectsAndCompletesTheHandshake) {
  auto fresh = make_session(settings());
  EXPECT_FALSE(fresh->is_link_connected());
  EXPECT_EQ(fresh->get_status().session_id, LinkStatus::kInitialSessionId);
  EXPECT_EQ(fresh->send_fetch_a(1, true), std::nullopt) << "dropped before connect";
  EXPECT_EQ(fresh->pending_request_count(), 0u);

  connect();
  EXPECT_TRUE(session_->is_link_connected());
  const LinkStatus status = session_->get_status();
  EXPECT_EQ(device_.relay().session_id, status.session_id) << "announced as drawn";
  EXPECT_EQ(device_.relay().mac, status.local_mac);
  EXPECT_EQ(status.peer_mac, tools::DeviceIdentity{}.mac);
  EXPECT_EQ(status.peer_id, tools::DeviceIdentity{}.ipv4);
  EXPECT_EQ(status.remote_host_name, tools::DeviceIdentity{}.name);
  EXPECT_EQ(session_->get_protocol_mode(), ProtocolMode::kGeneral);
  const auto frames = device_.received();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, RelayFrameKind::kAnnouncement);
  EXPECT_EQ(frames[0].bytes[4], 0x16) << "the variant of the second kind";
  EXPECT_EQ(frames[1].kind, RelayFrameKind::kHelloAck);
  EXPECT_EQ(frames[2].kind, RelayFrameKind::kDirectory);

  session_->connect();  // connected already: harmless
  EXPECT_EQ(device_.connections(), 1);
}

TEST_F(SessionTest, DecodesAndAcknowledgesEveryFrameKindWholeSplitAndBatched) {
  connect();
  const auto f = device_.frames();
  const std::vector<Bytes> frames{f.status(1, "Main"),
                                  f.value_list(11, "split"),
                                  f.record_list(3, {77, 78}),
                                  f.record_update(false, 5, 9, "up"),
                                  f.record_update(true, 6, 10, "up"),
                                  f.detail_list(false, 12),
                                  f.short_notice(),
                                  f.long_notice()};
  const std::vector<std::string> expected{"status Main", "values 11",   "records 77",
                                          "update 5 9",  "update 6 10", "detail 12"};
  // Acknowledged: every framed frame and the short notice; the long notice only logs.
  const std::size_t acks_per_round = 7;

  struct Delivery {
    std::string name;
    std::function<void(const std::vector<Bytes>&)> send;
  };
  const std::vector<Delivery> deliveries{
      {"whole",
       [&](const auto& fs) {
         for (const auto& frame : fs) ASSERT_TRUE(device_.send(frame));
       }},
      {"split",
       [&](const auto& fs) {
         for (const auto& frame : fs) ASSERT_TRUE(device_.send_pieces(frame, 7));
       }},
      {"batched",
       [&](const auto& fs) {
         Bytes all;
         for (const auto& frame : fs) all.insert(all.end(), frame.begin(), frame.end());
         ASSERT_TRUE(device_.send(all));
       }},
  };
  std::size_t acks = 0;
  for (const auto& delivery : deliveries) {
    delivery.send(frames);
    acks += acks_per_round;
    ASSERT_TRUE(await_acks(acks)) << delivery.name;
    EXPECT_EQ(events_after_handshake(expected.size()), expected) << delivery.name;
    base_ += expected.size();
  }
  EXPECT_TRUE(session_->is_link_connected());
}

TEST_F(SessionTest, ArrivalOrderDecidesWithinABurst) {
  connect();
  const auto f = device_.frames();
  ASSERT_TRUE(
      device_.send(concat({f.record_list(1, {5}), f.value_list(2, "v"), f.status(1, "S")})));
  EXPECT_EQ(events_after_handshake(3),
            (std::vector<std::string>{"records 5", "values 2", "status S"}));
}

TEST_F(SessionTest, QueriesAreWrittenAndTheirTablesComeBackAsReplies) {
  connect();
  const auto sequence = session_->send_fetch_a(4711, true);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(session_->pending_requests(4711).size(), 1u);
  const auto c_sequence = session_->send_fetch_c(4712, 3, true);
  ASSERT_TRUE(c_sequence);
  EXPECT_EQ(*c_sequence, *sequence + 1);
  ASSERT_TRUE(device_.await_received([](const auto& fs) { return fs.size() >= 5; }, 10s));
  const auto frames = device_.received();
  EXPECT_EQ(frames[3].command_name, "fetch.a");
  EXPECT_EQ(frames[3].sequence_number, *sequence);
  EXPECT_EQ(frames[3].parameters.at("request.id"), "4711");
  EXPECT_EQ(frames[4].command_name, "fetch.c");
  EXPECT_EQ(frames[4].parameters.at("slot"), "3");

  const auto f = device_.frames();
  ASSERT_TRUE(device_.send(concat({f.table_definition(*sequence, "runs.bib"),
                                   f.table_rows(0, *sequence, {{1, "one"}, {2, "two"}}),
                                   f.empty_table(*c_sequence), f.empty_table(999)})));
  // In the order of arrival; the rows find the definition that came before them.
  EXPECT_EQ(events_after_handshake(4), (std::vector<std::string>{"definition 4711", "reply-a 4711",
                                                                 "reply-c 4712 #3", "summary 0"}));
  EXPECT_EQ(session_->pending_requests(4711).size(), 0u) << "the reply came";
  EXPECT_EQ(session_->pending_request_count(), 0u);
  EXPECT_TRUE(await_acks(4));
}

TEST_F(SessionTest, FixedBodyCommandsAndTheModeSwitchAreWritten) {
  connect();
  ASSERT_TRUE(session_->send_command(77));
  ASSERT_TRUE(session_->send_command00(5, 6));
  ASSERT_TRUE(session_->send_command49(5, 7));
  ASSERT_TRUE(session_->send_mode_switch());
  EXPECT_EQ(session_->get_protocol_mode(), ProtocolMode::kSwitched);
  ASSERT_TRUE(device_.await_received([](const auto& fs) { return fs.size() >= 7; }, 10s));
  const auto frames = device_.received();
  std::vector<int> kinds;
  for (std::size_t i = 3; i < frames.size(); ++i) kinds.push_back(frames[i].command_kind);
  EXPECT_EQ(kinds, (std::vector<int>{0x22, 0x00, 0x49, 0x22}));
  EXPECT_THROW(session_->send_command(1, std::int64_t{1} << 40), CommandEncodingException);
  EXPECT_EQ(session_->pending_requests(5).size(), 2u) << "filed under their request id";
  EXPECT_EQ(session_->pending_request_count(), 2u) << "77 and 5; the mode switch names none";
  session_->forget_request(77);
  EXPECT_EQ(session_->pending_request_count(), 1u);
}

class QuietDeviceTest : public SessionTest {
 protected:
  QuietDeviceTest() : SessionTest(quiet()) {}
  static tools::FakeTimingDeviceOptions quiet() {
    tools::FakeTimingDeviceOptions options;
    options.answer_announcement = false;
    return options;
  }
  // Connects with a header time-out of 30 s on clock_ and short reads, and waits for the
  // announcement.
  void connect_on_clock() {
    auto s = settings();
    s.clock = &clock_;
    s.link.read_timeout = 50ms;
    s.header_timeout = 30s;
    session_ = make_session(s);
    session_->connect();
    ASSERT_TRUE(device_.await_announcement(10s));
  }
  runtime::ManualClock clock_;
};

TEST_F(QuietDeviceTest, ADeviceThatNeverSendsItsHeaderIsGivenUpAfterTheHeaderTimeOut) {
  test::CapturedLog log("timing.link.session");
  connect_on_clock();
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "protocol mode AWAIT_HEADER").size(), 1u)
      << "the connect says what it waits for";
  const Bytes not_a_header{'n', 'o', 'i', 's', 'e'};
  ASSERT_TRUE(device_.send(not_a_header));
  clock_.advance(29s);
  EXPECT_TRUE(session_->is_link_connected()) << "given up before its time";
  clock_.advance(1s);
  EXPECT_EQ(recorder_.wait_for(2),
            (std::vector<std::string>{"session CONNECTED", "session LINK_DOWN"}));
  ASSERT_TRUE(log.await_texts(Poco::Message::PRIO_WARNING, "5 bytes wait", 1, 10s));
  EXPECT_TRUE(device_.await_disconnected(10s)) << "the connection is ended, to be made again";
  EXPECT_FALSE(session_->is_link_connected());
}

TEST_F(QuietDeviceTest, AHeaderInTimeKeepsTheLinkPastTheHeaderTimeOut) {
  connect_on_clock();
  ASSERT_TRUE(
      device_.send(concat({device_.frames().header(), tools::DeviceFrames::ready_marker()})));
  ASSERT_EQ(recorder_.wait_for(2), (std::vector<std::string>{"session CONNECTED", "ready"}));
  clock_.advance(31s);
  ASSERT_TRUE(device_.send(device_.frames().value_list(3, "late")));
  EXPECT_EQ(recorder_.wait_for(3).back(), "values 3");
  EXPECT_TRUE(session_->is_link_connected());
}

TEST_F(QuietDeviceTest, CommandsBeforeTheHandshakeAreRefusedAndNeverWritten) {
  session_ = make_session(settings());
  session_->connect();
  ASSERT_TRUE(device_.await_announcement(10s));
  EXPECT_THROW(session_->send_fetch_a(1, true), CommandEncodingException);
  EXPECT_EQ(session_->pending_request_count(), 0u);
  // The link is unharmed: a frame still comes through.
  ASSERT_TRUE(
      device_.send(concat({device_.frames().header(), tools::DeviceFrames::ready_marker()})));
  EXPECT_EQ(recorder_.wait_for(2), (std::vector<std::string>{"session CONNECTED", "ready"}));
  EXPECT_TRUE(session_->send_fetch_a(1, true));
  EXPECT_TRUE(session_->is_link_connected());
}

TEST_F(QuietDeviceTest, FramesBeforeTheHeaderDoNotWedgeTheHandshake) {
  session_ = make_session(settings());
  session_->connect();
  ASSERT_TRUE(device_.await_announcement(10s));
  const auto f = device_.frames();
  ASSERT_TRUE(device_.send(concat({f.value_list(1, "early"), f.record_list(2, {3}), f.header(),
                                   tools::DeviceFrames::ready_marker(), f.value_list(4, "after"),
                                   f.record_list(5, {6})})));
  EXPECT_EQ(recorder_.wait_for(4),
            (std::vector<std::string>{"session CONNECTED", "ready", "values 4", "records 6"}));
  EXPECT_TRUE(session_->is_link_connected());
}

TEST_F(SessionTest, SurvivesGarbageAndAHugeLengthField) {
  connect();
  const auto f = device_.frames();
  const Bytes garbage{'n', 'o', 'i', 's', 'e', 0x00, 0xFF};
  ASSERT_TRUE(device_.send(
      concat({garbage, tools::DeviceFrames::resync_marker(), f.value_list(1, "after garbage")})));
  EXPECT_EQ(events_after_handshake(2),
            (std::vector<std::string>{"session RESYNCHRONISED", "values 1"}));
  base_ += 2;
  ASSERT_TRUE(device_.send(concat({f.header_only(0x3B, 0x00, {0x00, 0x00}, 0x7FFFFFFF),
                                   f.value_list(2, "after a huge length")})));
  EXPECT_EQ(events_after_handshake(2),
            (std::vector<std::string>{"session FRAME_FAILURE", "values 2"}));
  EXPECT_TRUE(session_->is_link_connected());
}

TEST_F(SessionTest, ATruncatedFrameThenACloseTakesTheLinkDownAndReconnectWorks) {
  connect();
  const Bytes frame = device_.frames().value_list(1, "cut");
  ASSERT_TRUE(device_.send(Bytes(frame.begin(), frame.begin() + 40)));
  ASSERT_TRUE(device_.close_connection());
  EXPECT_EQ(events_after_handshake(1), std::vector<std::string>{"session LINK_DOWN"});
  EXPECT_FALSE(session_->is_link_connected());
  EXPECT_EQ(session_->send_fetch_a(1, true), std::nullopt) << "the writer is gone";

  session_->connect();
  ASSERT_TRUE(device_.await_announcement(10s, 2));
  EXPECT_TRUE(session_->is_link_connected());
  EXPECT_EQ(device_.connections(), 2);
}

TEST_F(SessionTest, APeerResetTakesTheLinkDown) {
  connect();
  ASSERT_TRUE(device_.reset_connection());
  EXPECT_EQ(events_after_handshake(1), std::vector<std::string>{"session LINK_DOWN"});
  EXPECT_FALSE(session_->is_link_connected());
}

TEST_F(SessionTest, APeerThatStopsReadingTakesTheLinkDownWithoutBlockingTheReader) {
  TimingLinkSessionSettings s = settings();
  s.link.write_timeout = 200ms;
  s.worker.max_queued_messages = 64;
  connect(s);
  device_.stop_reading();
  // Large frames fill the socket buffers; the writer's write times out. The queue stays bounded
  // and the reader is not held up (it reports the link down).
  const auto big = std::make_shared<BigMessage>(session_->get_status());
  for (int i = 0; i < 1'000 && session_->is_link_connected(); ++i) session_->send(big);
  EXPECT_EQ(events_after_handshake(1), std::vector<std::string>{"session LINK_DOWN"});
  EXPECT_FALSE(session_->is_link_connected());
  EXPECT_LE(session_->pending_request_count(), s.max_pending_requests);
}

// Entries of a /proc/self directory (threads: task).
std::size_t entries_of(const char* dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

// Open socket descriptors of this process (the device's own poll descriptors come and go).
std::size_t open_sockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
  }
  return count;
}

TEST_F(SessionTest, CloseEndsAReaderBlockedInRecvLeavesNothingBehindAndIsHarmlessTwice) {
  const std::size_t sockets = open_sockets();
  const std::size_t threads = entries_of("/proc/self/task");
  TimingLinkSessionSettings s = settings();
  s.link.read_timeout = 1h;
  connect(s);
  session_->close();
  EXPECT_EQ(events_after_handshake(1), std::vector<std::string>{"session CLOSED"});
  EXPECT_FALSE(session_->is_link_connected());
  EXPECT_TRUE(device_.await_disconnected(10s));
  EXPECT_EQ(open_sockets(), sockets) << "the link's socket is closed";
  EXPECT_EQ(entries_of("/proc/self/task"), threads) << "reader, writer and bus threads joined";
  ASSERT_NE(session_->get_decoder(), nullptr);
  EXPECT_FALSE(session_->get_decoder()->holds_read_buffer()) << "the read buffer went too";
  session_->close();
  session_->disconnect();
  EXPECT_EQ(recorder_.entries().size(), base_ + 1);

  session_->reconnect();
  ASSERT_TRUE(device_.await_announcement(10s, 2));
  EXPECT_TRUE(session_->is_link_connected());
}

TEST_F(SessionTest, AFailedConnectLeavesTheSessionUnconnected) {
  std::uint16_t closed_port = 0;
  {
    FakeTimingDevice gone;
    closed_port = gone.port();
  }
  auto session = std::make_shared<FirstKindLinkSession>(
      "127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), closed_port, link_bus_, settings());
  EXPECT_THROW(session->connect(), LinkIoException);
  EXPECT_FALSE(session->is_link_connected());
  EXPECT_TRUE(session->get_decoder()) << "the decoder stays";
  EXPECT_EQ(session->get_link_kind(), LinkKind::kFirstKind);
  EXPECT_EQ(session->send_fetch_b(1, true), std::nullopt);
}

// The texts of a device, as its bytes and as the relay must read them.
struct CharsetCase {
  LinkKind kind;
  std::string device_bytes;
  std::string text;
};

TEST(SessionCharsetTest, TextsOnALinkAreReadAndWrittenInTheCharsetOfItsKind) {
  // As at start, before any discovery: the process-wide codec charset is UTF-8.
  const Charset before = RecordCodecUtil::current();
  RecordCodecUtil::set_current(Charset::utf8());
  const std::vector<CharsetCase> cases{
      // windows-1252: ü, an en dash and the euro sign.
      {LinkKind::kFirstKind, "Z\xFCrich \x96 \x80", "Z\u00FCrich \u2013 \u20AC"},
      // ISO-8859-1: every byte is its code point.
      {LinkKind::kSecondKind, "\xC9t\xE9 \xB0", "\u00C9t\u00E9 \u00B0"},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(std::string(enum_name(c.kind)));
    tools::FakeTimingDeviceOptions options;
    options.identity.name = c.device_bytes;
    FakeTimingDevice device(options);
    runtime::EventBus bus(runtime::EventBus::Options::default_setup("test-charset-bus"));
    EventRecorder recorder;
    recorder.record<LinkReadyEvent>(bus, [](const LinkReadyEvent&) { return "ready"; });
    recorder.record<LinkValueReplyEvent>(
        bus, [](const LinkValueReplyEvent& e) { return "values " + e.message->name; });
    const Poco::Net::IPAddress host("127.0.0.1");
    std::shared_ptr<TimingLinkSession> session;
    if (c.kind == LinkKind::kFirstKind) {
      session = std::make_shared<FirstKindLinkSession>("127.0.0.1", host, device.port(), bus);
    } else {
      session = std::make_shared<SecondKindLinkSession>("127.0.0.1", host, device.port(), bus);
    }
    session->connect();
    ASSERT_EQ(recorder.wait_for(1), std::vector<std::string>{"ready"});
    EXPECT_EQ(session->get_status().remote_host_name, c.text) << "the header's name";

    ASSERT_TRUE(device.send(device.frames().value_list(9, c.device_bytes)));
    EXPECT_EQ(recorder.wait_for(2).back(), "values " + c.text) << "a record's name";

    // The hello names the device back in the device's own bytes.
    const Bytes name(c.device_bytes.begin(), c.device_bytes.end());
    EXPECT_TRUE(device.await_received(
        [&](const std::vector<RelayFrame>& frames) {
          return std::any_of(frames.begin(), frames.end(), [&](const RelayFrame& f) {
            return f.kind == RelayFrameKind::kHelloAck &&
                   std::search(f.bytes.begin(), f.bytes.end(), name.begin(), name.end()) !=
                       f.bytes.end();
          });
        },
        10s));
    session->close();
    recorder.unsubscribe();
    EXPECT_EQ(device.problems(), std::vector<std::string>{});
  }
  RecordCodecUtil::set_current(before);
}

}  // namespace
}  // namespace pacenet::timing
