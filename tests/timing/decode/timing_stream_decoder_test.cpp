#include "timing/decode/timing_stream_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "fake_timing_device/device_frames.h"
#include "support/captured_log.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/link_stream_exception.h"
#include "timing/fake_sent_messages.h"
#include "timing/frame_fixture.h"
#include "timing/scripted_link_input.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::Le;
using frame_test::ScriptedLinkInput;

frame_test::Header header(std::uint8_t type, std::uint8_t flags = 0x00,
                          std::array<std::uint8_t, 2> tag = {0x38, 0x00}) {
  return {.type = type, .flags = flags, .tag = tag};
}

Bytes status_frame(std::int32_t mode = 1) {
  Le le;
  le.i32(0);
  for (int list = 0; list < 3; ++list) le.i32(0).zeros(11);
  le.i32(0).i32(0);  // no channels, no units
  le.i32(mode).text("Main").zeros(10).i16(51674).u8(1).zeros(12).text("Hall").i32(0);
  le.i32(0);  // no slots
  return frame_test::frame(header(0x03), le);
}
// A short definition frame: an empty table for command `number`.
Bytes empty_table_frame(std::int32_t number) {
  return frame_test::frame(header(0x21, 0x80), Le().i32(number));
}
Bytes value_list_frame(std::int64_t id) {
  return frame_test::frame(header(0x3B, 0x00, {0x00, 0x00}),
                           Le().i64(id).i32(2).text("split").i32(0));
}
Bytes record_list_frame(std::int32_t group) {
  return frame_test::frame(header(0x00, 0x80), Le().i32(group).i32(0));
}
Bytes update_frame(std::int64_t id) {
  return frame_test::frame(header(0x51), Le().i64(id).i32(7).i16(1).i64(99).text("u"));
}
Bytes detail_frame(std::int32_t number) {
  return frame_test::frame(header(0x53), Le().i32(number).i32(0).text("a").text("b").text("c"));
}
Bytes short_notice() {
  Bytes b{0x00, 0x10, 0x00, 0x00};
  b.insert(b.end(), frame_test::kSessionId.begin(), frame_test::kSessionId.end());
  b.insert(b.end(), frame_test::kMac.begin(), frame_test::kMac.end());
  b.resize(67, 0x11);
  return b;
}
Bytes long_notice() {
  Bytes b{0x08, 0x02, 0x38, 0x00};
  b.insert(b.end(), frame_test::kSessionId.begin(), frame_test::kSessionId.end());
  b.insert(b.end(), frame_test::kMac.begin(), frame_test::kMac.end());
  b.resize(83, 0x22);
  return b;
}
Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The 53-byte handshake header.
Bytes link_header(const std::string& name_field) {
  Bytes b{0x00, 0x00, 0x01, 0x04, 0x06, 0x03, 0x00, 0x00, 0x00};
  b.insert(b.end(), {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});  // MAC
  b.insert(b.end(), {0x00, 0x00});
  b.insert(b.end(), {192, 168, 7, 9});  // IPv4
  Bytes name = text_bytes(name_field);
  name.resize(32, 0);
  return concat({b, name});
}

class DecoderTest : public ::testing::Test {
 protected:
  explicit DecoderTest(TimingStreamDecoderSettings settings = {}) : decoder_(make(settings)) {}

  std::unique_ptr<TimingStreamDecoder> make(TimingStreamDecoderSettings settings) {
    auto decoder = std::make_unique<TimingStreamDecoder>(LinkKind::kSecondKind, settings, clock_);
    decoder->set_local_identity(frame_test::identity());
    return decoder;
  }
  std::optional<IncomingMessage> read() { return decoder_->read(input_); }

  runtime::ManualClock clock_;
  ScriptedLinkInput input_;
  std::unique_ptr<TimingStreamDecoder> decoder_;
};

// Which alternative each message is, for comparing sequences of messages.
std::vector<std::size_t> kinds(const std::vector<IncomingMessage>& messages) {
  std::vector<std::size_t> out;
  for (const auto& m : messages) out.push_back(m.index());
  return out;
}

TEST_F(DecoderTest, FramesOfEveryKindComeOutWholeSplitAndBatched) {
  const std::vector<Bytes> frames{status_frame(),       empty_table_frame(3), value_list_frame(5),
                                  record_list_frame(6), update_frame(7),      detail_frame(8),
                                  short_notice()};
  const std::vector<std::size_t> expected{0, 2, 3, 4, 5, 6, 7};  // variant indexes, in order

  // One frame per read.
  std::vector<IncomingMessage> whole;
  for (const auto& f : frames) {
    input_.push(f);
    auto m = read();
    ASSERT_TRUE(m);
    whole.push_back(*m);
  }
  EXPECT_EQ(kinds(whole), expected);

  // The same bytes in one read, then split at every 7th byte.
  const Bytes all = [&] {
    Bytes b;
    for (const auto& f : frames) b.insert(b.end(), f.begin(), f.end());
    return b;
  }();
  for (const std::size_t piece : {all.size(), std::size_t{7}}) {
    auto decoder = make({});
    ScriptedLinkInput input;
    for (std::size_t at = 0; at < all.size(); at += piece) {
      input.push(Bytes(all.begin() + at, all.begin() + std::min(all.size(), at + piece)));
    }
    std::vector<IncomingMessage> got;
    while (!input.drained() || decoder->pending()) {
      if (auto m = decoder->read(input)) got.push_back(*m);
    }
    EXPECT_EQ(kinds(got), expected) << "pieces of " << piece;
    EXPECT_EQ(decoder->buffered_bytes(), 0u);
  }
}

TEST_F(DecoderTest, ASecondFrameInTheSameReadComesWithoutReadingAgain) {
  input_.push(concat({value_list_frame(1), value_list_frame(2)}));
  EXPECT_EQ(std::get<ValueListMessage>(*read()).record_id, 1);
  EXPECT_TRUE(decoder_->pending());
  EXPECT_EQ(std::get<ValueListMessage>(*read()).record_id, 2);
  EXPECT_EQ(input_.reads(), 1);
  EXPECT_FALSE(decoder_->pending());
}

TEST_F(DecoderTest, FramesOfOneReadComeOutInArrivalOrder) {
  // A definition (2nd in the chain) arrives before a status frame (1st), a record list (5th)
  // before a value list (4th).
  input_.push(
      concat({empty_table_frame(1), status_frame(), record_list_frame(4), value_list_frame(3)}));
  std::vector<IncomingMessage> got;
  for (int i = 0; i < 4; ++i) got.push_back(*read());
  EXPECT_EQ(kinds(got), (std::vector<std::size_t>{2, 0, 4, 3}));
  EXPECT_EQ(input_.reads(), 1);
  EXPECT_FALSE(decoder_->pending());

  // A records frame ahead of fifteen status frames is not held back behind them.
  Bytes burst = record_list_frame(9);
  for (int i = 0; i < 15; ++i) burst = concat({burst, status_frame(i)});
  input_.push(burst);
  EXPECT_EQ(std::get<RecordListMessage>(*read()).group_id, 9);
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(std::holds_alternative<StatusMessage>(*read()));
  EXPECT_EQ(input_.reads(), 2);
}

TEST_F(DecoderTest, StatusFramesOfOneReadShareTheTimeTheyWereRead) {
  const auto time_of = [](const std::optional<IncomingMessage>& m) {
    return std::get<StatusMessage>(m.value()).first_group.created_at_ms;
  };
  for (const bool plan : {true, false}) {
    TimingStreamDecoderSettings settings;
    settings.plan_bursts = plan;
    auto decoder = make(settings);
    ScriptedLinkInput input;
    const std::int64_t first = clock_.now_utc_ms();
    input.push(concat({status_frame(1), record_list_frame(2), status_frame(3)}));
    EXPECT_EQ(time_of(decoder->read(input)), first) << plan;
    clock_.advance(runtime::Millis(7));  // while the read's messages are handed out
    EXPECT_TRUE(std::holds_alternative<RecordListMessage>(*decoder->read(input))) << plan;
    EXPECT_EQ(time_of(decoder->read(input)), first) << plan;

    // A frame that comes in two reads was read with the second.
    const Bytes split = status_frame(4);
    input.push(Bytes(split.begin(), split.begin() + 70));
    input.push(Bytes(split.begin() + 70, split.end()));
    EXPECT_EQ(decoder->read(input), std::nullopt) << plan;
    clock_.advance(runtime::Millis(5));
    EXPECT_EQ(time_of(decoder->read(input)), first + 12) << plan;
    EXPECT_EQ(input.reads(), 3) << plan;
  }
}

TEST_F(DecoderTest, ALargeBurstComesOutWholeInOrderAndTheNextOneToo) {
  auto decoder = make({.read_buffer_size = 1 << 20});
  ScriptedLinkInput input;
  for (int burst = 0; burst < 2; ++burst) {
    Bytes bytes;
    for (int i = 0; i < 5000; ++i) {
      const Bytes f = i % 2 ? value_list_frame(i) : record_list_frame(i);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    input.push(bytes);
    for (int i = 0; i < 5000; ++i) {
      const auto m = decoder->read(input);
      ASSERT_TRUE(m);
      if (i % 2) {
        ASSERT_EQ(std::get<ValueListMessage>(*m).record_id, i);
      } else {
        ASSERT_EQ(std::get<RecordListMessage>(*m).group_id, i);
      }
    }
    EXPECT_FALSE(decoder->pending());
    EXPECT_EQ(decoder->buffered_bytes(), 0u);
  }
  EXPECT_EQ(input.reads(), 2);
}

TEST_F(DecoderTest, NoticesResyncEventsAndFailuresTakeTheirFramesPlaces) {
  // The chain would give the failing rows frame first, then the value lists, then the notice
  // and last the resynchronisation.
  const Bytes bad_rows = frame_test::frame(header(0x24, 0x80), Le().i32(77).i32(0).i32(0));
  input_.push(concat({value_list_frame(1), short_notice(), value_list_frame(2), text_bytes("junk"),
                      text_bytes(TimingStreamDecoder::kResyncMarker), Bytes{'x'},
                      value_list_frame(3), bad_rows, value_list_frame(4)}));
  std::vector<std::string> got;
  for (int i = 0; i < 7; ++i) {
    try {
      const auto m = read();
      ASSERT_TRUE(m);
      got.push_back(std::holds_alternative<ValueListMessage>(*m)
                        ? "value " + std::to_string(std::get<ValueListMessage>(*m).record_id)
                        : "kind " + std::to_string(m->index()));
    } catch (const LinkStreamException&) {
      got.push_back("failure");
    }
  }
  const std::string notice =
      "kind " + std::to_string(IncomingMessage(ShortNoticeMessage{}).index());
  const std::string resync =
      "kind " + std::to_string(IncomingMessage(LinkErrorEvent(1000, "", false, true)).index());
  EXPECT_EQ(got, (std::vector<std::string>{"value 1", notice, "value 2", resync, "value 3",
                                           "failure", "value 4"}));
  EXPECT_EQ(input_.reads(), 1);
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
}

TEST_F(DecoderTest, BytesInFrontOfAFrameStayUntilANoticeTakesThem) {
  const Bytes garbage{'x', 'y', 'z'};
  input_.push(concat({garbage, value_list_frame(9)}));
  EXPECT_TRUE(std::holds_alternative<ValueListMessage>(*read()));
  EXPECT_EQ(decoder_->buffered_bytes(), garbage.size());

  // A notice cuts the garbage in front of it (after the framed parsers have had their turn).
  input_.push(concat({short_notice(), detail_frame(1)}));
  EXPECT_TRUE(std::holds_alternative<ShortNoticeMessage>(*read()));
  EXPECT_TRUE(std::holds_alternative<DetailListMessage>(*read()));
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
}

TEST_F(DecoderTest, ResynchronisesOnTheMarkerAndOneByteAfterIt) {
  const Bytes marker = text_bytes(TimingStreamDecoder::kResyncMarker);
  input_.push(concat({text_bytes("garbage"), marker}));
  EXPECT_EQ(read(), std::nullopt) << "the byte after the marker is still missing";
  EXPECT_EQ(decoder_->buffered_bytes(), 7 + marker.size());

  input_.push({0x00, 'k'});
  const auto event = read();
  ASSERT_TRUE(event && std::holds_alternative<LinkErrorEvent>(*event));
  const auto& e = std::get<LinkErrorEvent>(*event);
  EXPECT_EQ(e.code, LinkErrorEvent::kResyncCode);
  EXPECT_FALSE(e.error);
  EXPECT_TRUE(e.active);
  EXPECT_FALSE(e.stops_link());
  EXPECT_EQ(decoder_->buffered_bytes(), 1u) << "'k' stays";

  // Garbage without a marker stays.
  input_.push(text_bytes("more"));
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(decoder_->buffered_bytes(), 5u);
}

TEST_F(DecoderTest, AFrameThatCannotBeReadFailsAndTheNextComesWithoutReading) {
  // A rows frame for a command nobody sent, then a good frame.
  const Bytes rows = frame_test::frame(header(0x24, 0x80), Le().i32(77).i32(0).i32(0));
  input_.push(concat({rows, value_list_frame(2)}));
  try {
    read();
    FAIL() << "no failure";
  } catch (const LinkStreamException& e) {
    EXPECT_TRUE(e.cause());
  }
  EXPECT_TRUE(std::holds_alternative<ValueListMessage>(*read()));
  EXPECT_EQ(input_.reads(), 1);
}

TEST_F(DecoderTest, AHugeLengthFieldIsAFailureNotAWedge) {
  Bytes huge = frame_test::header_bytes(header(0x3B, 0x00, {0x00, 0x00}), 0x7FFFFFFF);
  input_.push(concat({huge, value_list_frame(4)}));
  EXPECT_THROW(read(), LinkStreamException);
  EXPECT_EQ(std::get<ValueListMessage>(*read()).record_id, 4);
}

TEST_F(DecoderTest, ABlockInsideTheLastFrameOfAReadIsFoundAsTheChainFindsIt) {
  // The rows parser comes before the record list parser and finds a rows block inside the
  // record list's payload: it cuts that (and fails on it), and the shortened record list waits.
  const Bytes inner = frame_test::header_bytes(header(0x24, 0x80), 0);
  const Bytes outer =
      frame_test::frame(header(0x00, 0x80), concat({Le().i32(3).i32(0), inner, Bytes(27, 0)}));
  for (const std::size_t first_read : {outer.size(), std::size_t{42}}) {
    auto decoder = make({});
    ScriptedLinkInput input;
    input.push(Bytes(outer.begin(), outer.begin() + first_read));
    if (first_read < outer.size()) {
      EXPECT_EQ(decoder->read(input), std::nullopt);
      input.push(Bytes(outer.begin() + first_read, outer.end()));
    }
    EXPECT_THROW(decoder->read(input), LinkStreamException) << first_read;
    EXPECT_FALSE(decoder->pending());
    EXPECT_EQ(decoder->buffered_bytes(), outer.size() - inner.size()) << first_read;
  }
}

TEST_F(DecoderTest, EndOfStreamAndOtherInputFailuresPassThrough) {
  try {
    read();
    FAIL();
  } catch (const LinkIoException& e) {
    EXPECT_EQ(e.fault(), LinkIoFault::kEndOfStream);
  }
  ScriptedLinkInput quiet(LinkIoFault::kTimeout);
  try {
    decoder_->read(quiet);
    FAIL();
  } catch (const LinkIoException& e) {
    EXPECT_EQ(e.fault(), LinkIoFault::kTimeout);
  }
}

TEST_F(DecoderTest, FramesForAnotherSessionAreNotRecognised) {
  frame_test::Header other = header(0x3B, 0x00, {0x00, 0x00});
  other.session_id = {1, 2, 3, 4};
  input_.push(frame_test::frame(other, Le().i64(1).i32(2).text("x").i32(0)));
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(DecoderTest, DecodesRowsAgainstTheDefinitionOfARememberedQuery) {
  auto query = std::make_shared<frame_test::FakeSentMessage>(41, 9001, QueryCommandClass::kGeneric);
  decoder_->remember_sent_message(query);
  // A definition of one int-and-text column, padded past the empty-table length.
  Le definition;
  definition.i32(41).i32(0).i32(1).i32(5).u8(0).u8(1).text("Label").text("runs.bib").zeros(6);
  definition.zeros(130);
  Le rows;
  rows.i32(41).i32(0).i32(1).i32(1).zeros(6);
  const Bytes image = Le().i32(123).u8(0).text("one-two-three");
  rows.i32(static_cast<std::int64_t>(image.size())).raw(image);
  input_.push(concat({frame_test::frame(header(0x21, 0x80), definition),
                      frame_test::frame(header(0x24, 0x80), rows)}));

  EXPECT_EQ(std::get<ResultDefinition>(*read()).request_id, 9001);
  const auto result = std::get<QueryResult>(*read());
  EXPECT_EQ(result.request_id, 9001);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_TRUE(result.rows[0].values.contains("bib"));

  // Rows that arrive in the same read ahead of their definition are still read against it, and
  // are handed out where they arrived.
  auto second =
      std::make_shared<frame_test::FakeSentMessage>(42, 9002, QueryCommandClass::kGeneric);
  decoder_->remember_sent_message(second);
  Bytes definition_42 = frame_test::frame(header(0x21, 0x80), definition);
  Bytes rows_42 = frame_test::frame(header(0x24, 0x80), rows);
  definition_42[63] = 42;  // the command number, first in both payloads
  rows_42[63] = 42;
  input_.push(concat({rows_42, definition_42}));
  const auto early = std::get<QueryResult>(*read());
  EXPECT_EQ(early.request_id, 9002);
  ASSERT_EQ(early.rows.size(), 1u);
  EXPECT_TRUE(early.rows[0].values.contains("bib"));
  EXPECT_EQ(std::get<ResultDefinition>(*read()).request_id, 9002);
}

class SmallLimitDecoderTest : public DecoderTest {
 protected:
  SmallLimitDecoderTest() : DecoderTest({.max_buffered_bytes = 200}) {}
};

TEST_F(SmallLimitDecoderTest, TooManyBufferedBytesAreDroppedButADecodedFrameIsKept) {
  test::CapturedLog log(std::string(TimingStreamDecoder::kLoggerName));
  input_.push(Bytes(201, 'g'));
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "limit").size(), 1u);

  // A good frame and garbage past the limit in one read: the frame comes out, the rest goes.
  input_.push(concat({value_list_frame(8), Bytes(300, 'g')}));
  EXPECT_EQ(std::get<ValueListMessage>(*read()).record_id, 8);
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
  EXPECT_FALSE(decoder_->pending());

  // A failing frame and garbage past the limit: the failure comes out, the rest goes too.
  const Bytes rows = frame_test::frame(header(0x24, 0x80), Le().i32(77).i32(0).i32(0));
  input_.push(concat({rows, Bytes(300, 'g')}));
  EXPECT_THROW(read(), LinkStreamException);
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
}

TEST_F(DecoderTest, HandshakeHeaderThenMarkerThenFrames) {
  decoder_->set_protocol_mode(ProtocolMode::kAwaitHeader);
  Bytes header_bytes = link_header("Finish line");
  input_.push(Bytes(header_bytes.begin(), header_bytes.end() - 1));
  EXPECT_EQ(read(), std::nullopt) << "52 bytes";

  // The rest of the header, the marker and a frame arrive together; the decoder takes the
  // handshake's steps itself, so the frame behind them is read in the general mode at once.
  const Bytes marker = text_bytes(ProtocolModeParser::kReadyMarker);
  input_.push(concat({Bytes{header_bytes.back()}, marker, Bytes{0x00}, value_list_frame(3)}));
  const auto header = std::get<LinkHeaderMessage>(*read());
  EXPECT_EQ(header.mac, (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  EXPECT_EQ(header.ipv4, (std::array<std::uint8_t, 4>{192, 168, 7, 9}));
  EXPECT_EQ(header.name, "Finish line");
  EXPECT_EQ(decoder_->protocol_mode(), ProtocolMode::kGeneral) << "the read decoded the marker too";

  const auto marked = std::get<LinkMarkerMessage>(*read());
  EXPECT_EQ(marked.header, header);
  EXPECT_EQ(std::get<ValueListMessage>(*read()).record_id, 3);
  EXPECT_EQ(input_.reads(), 2);
}

TEST_F(DecoderTest, HeaderNameIsReadFromItsFieldOnlyAndOtherStartsAreNoHeader) {
  decoder_->set_protocol_mode(ProtocolMode::kAwaitHeader);
  input_.push(concat({link_header(std::string(32, 'N')), text_bytes("TAIL")}));
  EXPECT_EQ(std::get<LinkHeaderMessage>(*read()).name, std::string(32, 'N'));

  auto other = make({});
  other->set_protocol_mode(ProtocolMode::kAwaitHeader);
  Bytes wrong = link_header("x");
  wrong[3] = 0x05;
  ScriptedLinkInput input;
  input.push(wrong);
  EXPECT_EQ(other->read(input), std::nullopt);
  EXPECT_EQ(other->buffered_bytes(), 53u);
}

TEST_F(DecoderTest, MarkerTimeOutIsReportedOncePerHeaderAndConsumesNothing) {
  decoder_->set_protocol_mode(ProtocolMode::kAwaitHeader);
  input_.push(link_header("dev"));
  ASSERT_TRUE(std::holds_alternative<LinkHeaderMessage>(*read()));

  input_.push(text_bytes("noise"));
  clock_.advance(std::chrono::milliseconds(3'000));
  EXPECT_EQ(read(), std::nullopt) << "3,000 ms is not yet too long";
  clock_.advance(std::chrono::milliseconds(1));
  input_.push(text_bytes("more"));
  const auto event = read();
  ASSERT_TRUE(event && std::holds_alternative<LinkErrorEvent>(*event));
  const auto& e = std::get<LinkErrorEvent>(*event);
  EXPECT_EQ(e.code, LinkErrorEvent::kMarkerTimeoutCode);
  EXPECT_TRUE(e.error);
  EXPECT_FALSE(e.active);
  EXPECT_FALSE(e.stops_link());
  EXPECT_FALSE(decoder_->pending());
  EXPECT_EQ(decoder_->buffered_bytes(), 9u);

  input_.push(text_bytes("!"));
  EXPECT_EQ(read(), std::nullopt) << "once per header";
  EXPECT_EQ(input_.reads(), 4);
}

TEST_F(DecoderTest, ReceivedBytesGoToTheTrafficLogOnlyAtTrace) {
  test::CapturedLog log(std::string(TrafficLogger::kLoggerName));
  {
    frame_test::LoggerLevel off(std::string(TrafficLogger::kLoggerName),
                                Poco::Message::PRIO_INFORMATION);
    input_.push({0xAB});
    read();
    EXPECT_TRUE(log.messages().empty());
  }
  frame_test::LoggerLevel trace(std::string(TrafficLogger::kLoggerName), Poco::Message::PRIO_TRACE);
  input_.push({0x0C});
  read();
  EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE, "AB0C").size(), 1u) << "the whole buffer";
}

// What tells two decoded messages apart in the comparisons below.
std::string signature(const IncomingMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ValueListMessage>) {
          return "value " + std::to_string(m.record_id);
        } else if constexpr (std::is_same_v<M, RecordListMessage>) {
          return "records " + std::to_string(m.group_id);
        } else if constexpr (std::is_same_v<M, RecordUpdateMessage>) {
          return "update " + std::to_string(static_cast<int>(m.kind)) + " " +
                 std::to_string(m.record_id);
        } else if constexpr (std::is_same_v<M, DetailListMessage>) {
          return "detail " + std::to_string(static_cast<int>(m.kind)) + " " +
                 std::to_string(m.record_number);
        } else if constexpr (std::is_same_v<M, LinkErrorEvent>) {
          return "event " + std::to_string(m.code);
        } else {
          return "kind " + std::to_string(IncomingMessage(m).index());
        }
      },
      message);
}

// What a fake device sends to a link with the decoder's identity.
tools::DeviceFrames device_frames() {
  tools::RelayAddress relay;
  relay.session_id = frame_test::kSessionId;
  relay.mac = frame_test::kMac;
  return tools::DeviceFrames({}, relay);
}

// Every message of one read, by signature; "failure" for a failed frame.
std::vector<std::string> read_all(TimingStreamDecoder& decoder, ScriptedLinkInput& input) {
  std::vector<std::string> out;
  do {
    try {
      if (auto m = decoder.read(input)) out.push_back(signature(*m));
    } catch (const LinkStreamException&) {
      out.push_back("failure");
    }
  } while (decoder.pending());
  return out;
}

const std::string kHeaderSignature = signature(LinkHeaderMessage{});
const std::string kMarkerSignature = signature(LinkMarkerMessage{});
const std::string kShortNoticeSignature = signature(ShortNoticeMessage{});
const std::string kLongNoticeSignature = signature(LongNoticeMessage{});

TEST_F(DecoderTest, FramesBeforeTheHeaderAreSteppedOverWithAWarning) {
  test::CapturedLog log(std::string(TimingStreamDecoder::kLoggerName));
  const auto f = device_frames();
  decoder_->set_protocol_mode(ProtocolMode::kAwaitHeader);
  const Bytes early = concat({f.record_list(1, {11}), f.value_list(4, "early")});
  input_.push(concat({early, f.header(), tools::DeviceFrames::ready_marker(),
                      f.value_list(5, "after"), f.record_list(2, {12})}));
  EXPECT_EQ(read_all(*decoder_, input_),
            (std::vector<std::string>{kHeaderSignature, kMarkerSignature, "value 5", "records 2"}));
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING,
                      "dropped " + std::to_string(early.size()) + " bytes (2 frames)")
                .size(),
            1u);
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
}

TEST_F(DecoderTest, NoticesAndTheResyncMarkerWorkInTheHandshakeModesToo) {
  const auto f = device_frames();
  // Junk and a marker in front of the header: resynchronised, then the handshake.
  decoder_->set_protocol_mode(ProtocolMode::kAwaitHeader);
  input_.push(concat({text_bytes("line noise"), tools::DeviceFrames::resync_marker(), f.header(),
                      tools::DeviceFrames::ready_marker(), f.value_list(6, "v")}));
  EXPECT_EQ(read_all(*decoder_, input_), (std::vector<std::string>{"event 1000", kHeaderSignature,
                                                                   kMarkerSignature, "value 6"}));

  // A notice while waiting for the header or the marker is a notice, and the wait goes on.
  auto other = make({});
  ScriptedLinkInput input;
  other->set_protocol_mode(ProtocolMode::kAwaitHeader);
  input.push(concat({f.short_notice(), f.header(), f.long_notice()}));
  EXPECT_EQ(
      read_all(*other, input),
      (std::vector<std::string>{kShortNoticeSignature, kHeaderSignature, kLongNoticeSignature}));
  EXPECT_EQ(other->protocol_mode(), ProtocolMode::kAwaitMarker);
  input.push(concat({tools::DeviceFrames::ready_marker(), f.value_list(7, "v")}));
  EXPECT_EQ(read_all(*other, input), (std::vector<std::string>{kMarkerSignature, "value 7"}));
}

TEST_F(DecoderTest, BytesBeforeTheReadyMarkerAreDroppedWithAWarningNamingTheirCount) {
  test::CapturedLog log("timing.protocol_mode");
  const auto f = device_frames();
  decoder_->set_protocol_mode(ProtocolMode::kAwaitHeader);
  const Bytes between = concat({f.value_list(1, "between"), f.record_list(3, {1})});
  input_.push(
      concat({f.header(), between, tools::DeviceFrames::ready_marker(), f.value_list(2, "after")}));
  EXPECT_EQ(read_all(*decoder_, input_),
            (std::vector<std::string>{kHeaderSignature, kMarkerSignature, "value 2"}));
  EXPECT_EQ(
      log.texts(Poco::Message::PRIO_WARNING, "dropped " + std::to_string(between.size()) + " bytes")
          .size(),
      1u);

  // A marker straight after the header drops nothing and says nothing.
  auto other = make({});
  ScriptedLinkInput input;
  other->set_protocol_mode(ProtocolMode::kAwaitHeader);
  input.push(concat({f.header(), tools::DeviceFrames::ready_marker()}));
  EXPECT_EQ(read_all(*other, input),
            (std::vector<std::string>{kHeaderSignature, kMarkerSignature}));
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "dropped").size(), 1u);
}

TEST_F(DecoderTest, BothNoticesOfOneReadComeOutInTheOrderTheyArrived) {
  const auto f = device_frames();
  input_.push(concat({f.long_notice(), f.short_notice(), f.value_list(1, "v"), f.short_notice(),
                      f.long_notice()}));
  EXPECT_EQ(read_all(*decoder_, input_),
            (std::vector<std::string>{kLongNoticeSignature, kShortNoticeSignature, "value 1",
                                      kShortNoticeSignature, kLongNoticeSignature}));
  EXPECT_EQ(decoder_->buffered_bytes(), 0u);
}

// Everything a decoder makes of `reads`, failures included, grouped by the read from the input
// that brought them, and what it leaves behind.
struct DecodedStream {
  std::vector<std::vector<std::string>> reads;
  Bytes left;
};
DecodedStream decode_all(TimingStreamDecoder& decoder, const std::vector<Bytes>& reads) {
  ScriptedLinkInput input;
  for (const auto& r : reads) input.push(r);
  DecodedStream out;
  while (!input.drained() || decoder.pending()) {
    if (!decoder.pending()) out.reads.emplace_back();
    try {
      if (auto m = decoder.read(input)) out.reads.back().push_back(signature(*m));
    } catch (const LinkStreamException&) {
      out.reads.back().push_back("failure");
    } catch (const LinkIoException&) {
      break;  // pending, but nothing more came of it
    }
  }
  const auto left = decoder.buffered();
  out.left = Bytes(left.begin(), left.end());
  return out;
}

// Whether the numbered messages among `signatures` come in the order of their numbers.
bool in_stream_order(const std::vector<std::string>& signatures) {
  long last = -1;
  for (const auto& s : signatures) {
    if (s.starts_with("kind") || s.starts_with("event") || s == "failure") continue;
    const long number = std::stol(s.substr(s.rfind(' ') + 1));
    if (number <= last) return false;
    last = number;
  }
  return true;
}

// A random run of frames of every kind (the second kinds of the two-block families and notices
// included) with what a stream can hold besides: garbage, resync markers, failing frames, frames
// that never complete, frames that end where an address could begin and, when `hostile`, pieces
// that cuts join into new frames and markers, blocks inside frames and unreadable lengths. Frame i
// carries number 10 i (and 10 i + 5 for a frame nested in it) where its message shows one.
Bytes random_stream(std::mt19937& random, bool hostile) {
  const auto update52 = [](std::int64_t id) {
    return frame_test::frame(header(0x52), Le().i64(id).i32(7).i16(1).i64(99).text("u"));
  };
  const auto detail56 = [](std::int32_t n) {
    return frame_test::frame(header(0x56), Le().i32(n).i32(0).text("a").text("b").text("c"));
  };
  const auto bad_rows = [] {
    return frame_test::frame(header(0x24, 0x80), Le().i32(77).i32(0).i32(0));
  };
  const Bytes marker = text_bytes(TimingStreamDecoder::kResyncMarker);
  const auto garbage = [&] {
    Bytes g(1 + random() % 24);
    for (auto& b : g) b = static_cast<std::uint8_t>(random());
    return g;
  };
  Bytes stream;
  const int frames = 2 + static_cast<int>(random() % 40);
  for (int i = 0; i < frames; ++i) {
    const std::int32_t n = 10 * i;
    Bytes f;
    const auto clean = [](unsigned k) { return k < 13 ? k : k == 13 ? 20 : 18; };
    switch (hostile ? random() % 21 : clean(random() % 15)) {
      case 0:
        f = status_frame(n);
        break;
      case 1:
        f = empty_table_frame(n);
        break;
      case 2:
        f = value_list_frame(n);
        break;
      case 3:
        f = record_list_frame(n);
        break;
      case 4:
        f = update_frame(n);
        break;
      case 5:
        f = update52(n);
        break;
      case 6:
        f = detail_frame(n);
        break;
      case 7:
        f = detail56(n);
        break;
      case 8:
        f = short_notice();
        break;
      case 9:
        f = long_notice();
        break;
      case 10:
        f = bad_rows();
        break;
      case 11:
        f = concat({value_list_frame(n), garbage()});
        break;
      case 12:
        f = concat({garbage(), marker, Bytes{0}, record_list_frame(n)});
        break;
      case 13: {
        // A value list split around a record list: cutting the record list makes it whole.
        const Bytes outer = value_list_frame(n);
        const std::size_t split = 1 + random() % 20;
        f = concat({Bytes(outer.begin(), outer.begin() + split), record_list_frame(n + 5),
                    Bytes(outer.begin() + split, outer.end())});
        break;
      }
      case 14: {
        // A marker split around a frame.
        const std::size_t split = 1 + random() % (marker.size() - 1);
        f = concat({Bytes(marker.begin(), marker.begin() + split), value_list_frame(n),
                    Bytes(marker.begin() + split, marker.end()), Bytes{'x'}});
        break;
      }
      case 15: {
        // The block of another frame inside a value list's text.
        const Bytes inner = random() % 2 ? record_list_frame(n + 5) : short_notice();
        const std::size_t keep = 14 + random() % (inner.size() - 14);
        f = frame_test::frame(
            header(0x3B, 0x00, {0x00, 0x00}),
            Le().i64(n).i32(1).text(std::string(inner.begin(), inner.begin() + keep)).i32(0));
        break;
      }
      case 16:
        f = frame_test::header_bytes(header(0x3B, 0x00, {0x00, 0x00}), -5);  // a length never met
        break;
      case 17: {
        frame_test::Header other = header(0x51);
        other.source_tag = {0x00, 0x00, 0x06, 0x00};  // not the block of the update parser
        f = frame_test::frame(other, Le().i64(n).i32(7).i16(1).i64(99).text("u"));
        break;
      }
      case 20: {
        // A frame that ends where an address could begin: cutting the frame behind it would
        // join its last bytes to the next frame's.
        const std::string name{'v', static_cast<char>(frame_test::kSessionId[0])};
        f = frame_test::frame(header(0x3B, 0x00, {0x00, 0x00}),
                              Le().i64(n).i32(2).text(name).i32(0));
        break;
      }
      default:
        f = random() % 4 == 0 ? concat({marker, Bytes{0}}) : record_list_frame(n);
        break;
    }
    stream.insert(stream.end(), f.begin(), f.end());
  }
  if (random() % 3 == 0) {  // an incomplete frame at the end
    const Bytes tail = random() % 2 ? update_frame(9999) : short_notice();
    stream.insert(stream.end(), tail.begin(), tail.begin() + 1 + random() % (tail.size() - 1));
  }
  return stream;
}

// Handing the messages out in arrival order must not change a single message, failure or byte
// left over, only their order within a read; working a read out in one pass must not change even
// that order. Random streams split into random reads, through the plain chain, the chain with
// arrival order and the decoder as it runs.
TEST(DecoderArrivalOrder, GivesTheChainsMessagesInTheOrderTheyArrived) {
  std::mt19937 random(11);
  std::size_t planned = 0;
  for (int round = 0; round < 400; ++round) {
    const Bytes stream = random_stream(random, round % 2 == 1);
    std::vector<Bytes> reads;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t piece = random() % 2 ? stream.size() : 1 + random() % 400;
      const std::size_t end = std::min(stream.size(), at + piece);
      reads.emplace_back(stream.begin() + at, stream.begin() + end);
      at = end;
    }
    runtime::ManualClock clock;
    const auto decoder = [&](TimingStreamDecoderSettings settings) {
      settings.read_buffer_size = 4096;
      auto d = std::make_unique<TimingStreamDecoder>(LinkKind::kSecondKind, settings, clock);
      d->set_local_identity(frame_test::identity());
      return d;
    };
    const auto plain = decoder({.arrival_order = false});
    const auto unplanned = decoder({.plan_bursts = false});
    const auto running = decoder({});
    const DecodedStream chain = decode_all(*plain, reads);
    const DecodedStream arrival = decode_all(*unplanned, reads);
    const DecodedStream decoded = decode_all(*running, reads);
    if (round % 2 == 0) planned += running->planned_reads();

    ASSERT_EQ(decoded.reads, arrival.reads) << "round " << round;
    ASSERT_EQ(decoded.left, arrival.left) << "round " << round;
    ASSERT_EQ(arrival.left, chain.left) << "round " << round;
    ASSERT_EQ(arrival.reads.size(), chain.reads.size()) << "round " << round;
    for (std::size_t r = 0; r < chain.reads.size(); ++r) {
      auto expected = chain.reads[r];
      auto got = arrival.reads[r];
      EXPECT_TRUE(in_stream_order(got)) << "round " << round << " read " << r;
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << "round " << round << " read " << r;
    }
  }
  EXPECT_GT(planned, 0u) << "the one-pass plan was never used";
}

// A message that is both sent and remembered, as the query commands are.
class TrackedTestMessage final : public OutgoingMessage, public SentMessage {
 public:
  explicit TrackedTestMessage(std::int32_t sequence) : sequence_(sequence) {}
  std::vector<std::uint8_t> encode() const override { return {1, 2, 3}; }
  std::int64_t request_id() const override { return 77; }
  std::string_view message_name() const override { return "TrackedTestMessage"; }
  std::int32_t sequence_number() const override { return sequence_; }
  QueryCommandClass query_class() const override { return QueryCommandClass::kGeneric; }
  std::optional<std::int32_t> result_parameter() const override { return std::nullopt; }
  ResultDefinitionSlot& definition_slot() const override { return slot_; }

 private:
  std::int32_t sequence_;
  mutable ResultDefinitionSlot slot_;
};

TEST_F(DecoderTest, WriteRemembersTrackedMessagesAndWritesTheirFrames) {
  frame_test::CollectingLinkOutput output;
  decoder_->write(output, std::make_shared<TrackedTestMessage>(-5));
  EXPECT_EQ(output.written(), (Bytes{1, 2, 3}));
  const auto found = decoder_->find_sent_message("-5");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sequence_number(), -5);
}

}  // namespace
}  // namespace pacenet::timing
