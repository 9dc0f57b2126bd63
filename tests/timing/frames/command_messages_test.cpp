// The command frames, byte for byte against frames put together by hand from their layouts.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "support/captured_log.h"
#include "timing/frames/command00.h"
#include "timing/frames/command49.h"
#include "timing/frames/command56.h"
#include "timing/frames/command_encoding_exception.h"
#include "timing/frames/fetch_command_a.h"
#include "timing/frames/fetch_command_b.h"
#include "timing/frames/fetch_command_c.h"
#include "timing/frames/fetch_command_d.h"
#include "timing/frames/fetch_command_e.h"
#include "timing/frames/long_id_command.h"
#include "timing/frames/mode_switch_command.h"
#include "timing/frames/tracked_message.h"
#include "timing/outgoing_fixture.h"

namespace pacenet::timing {
namespace {

using outgoing_test::Bytes;
using outgoing_test::command_frame;
using outgoing_test::command_header;
using outgoing_test::Le;

const Bytes kQueryTrailer{0x00, 0x00, 0x67, 0x61, 0x00, 0x04};
const Bytes kPlainTrailer{0x00, 0x00, 0x06, 0x56, 0x00, 0x04};
const Bytes kCommand56Trailer{0x00, 0x00, 0x00, 0x00, 0x02, 0x05};

constexpr std::int64_t kStartMs = 1'700'000'000'000;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// An ASCII text field as a charset of `width`-byte units writes it, the code at `code_index`.
Bytes unit_text(std::string_view text, std::size_t width, std::size_t code_index) {
  Le le;
  le.i32(static_cast<std::int64_t>(text.size() * width));
  for (const char c : text) {
    for (std::size_t b = 0; b < width; ++b) le.u8(b == code_index ? std::uint8_t(c) : 0);
  }
  return le;
}

bool ends_with(const Bytes& bytes, const Bytes& tail) {
  return bytes.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), bytes.rbegin());
}

class CommandMessagesTest : public ::testing::Test {
 protected:
  CommandContext context(std::int32_t sequence, Charset charset = Charset::utf8()) const {
    return {outgoing_test::address(), sequence, std::move(charset), &clock_};
  }

  runtime::ManualClock clock_{kStartMs};
};

TEST_F(CommandMessagesTest, EachCommandIsOneFrameOfItsKindAndBody) {
  struct Case {
    const char* name;
    std::shared_ptr<const OutgoingMessage> message;
    Bytes header;
    Bytes body;
  };
  const Bytes query = command_header(0x21, 0x80, kQueryTrailer);
  const Bytes plain = command_header(0x22, 0x80, kPlainTrailer);
  const Case cases[] = {
      {"FetchCommandE", std::make_shared<FetchCommandE>(context(7), 9'000'000'001, true), query,
       Le().text("fetch.e").i32(7).i32(1).text("request.id").text("9000000001")},
      {"FetchCommandD", std::make_shared<FetchCommandD>(context(8), -42, false), query,
       Le().text("fetch.d")
           .i32(8)
           .i32(3)
           .text("request.id")
           .text("-42")
           .text("scope")
           .text("all")
           .text("time.ns")
           .text("1700000000000000000")},
      {"FetchCommandB", std::make_shared<FetchCommandB>(context(-3), 0, true), query,
       Le().text("fetch.b").i32(-3).i32(1).text("request.id").text("0")},
      {"FetchCommandA",
       std::make_shared<FetchCommandA>(context(kInt32Max), std::numeric_limits<std::int64_t>::min(),
                                       true),
       query,
       Le().text("fetch.a").i32(kInt32Max).i32(1).text("request.id").text("-9223372036854775808")},
      // The value is added first, its key sorts second.
      {"FetchCommandC", std::make_shared<FetchCommandC>(context(11), 77, 5, true), query,
       Le().text("fetch.c")
           .i32(11)
           .i32(3)
           .text("request.id")
           .text("77")
           .text("slot")
           .text("5")
           .text("time.ns")
           .text("1700000000000000000")},
      {"Command56", std::make_shared<Command56>(context(12), 31, true),
       command_header(0x56, 0x00, kCommand56Trailer),
       Le().text("query.generic").i32(12).i32(1).text("request.id").text("31")},
      {"LongIdCommand", std::make_shared<LongIdCommand>(context(13), 555, kInt32Max), plain,
       Le().i32(0).i32(kInt32Max).i32(0).i32(0)},
      {"ModeSwitchCommand", std::make_shared<ModeSwitchCommand>(context(14)), plain,
       Le().i32(3).i32(14)},
      {"Command00", std::make_shared<Command00>(context(15), 1LL << 40, -1),
       command_header(0x00, 0x80, kPlainTrailer), Le().i32(15).i64(1LL << 40).i32(-1)},
      {"Command49", std::make_shared<Command49>(context(16), -2, kInt32Min),
       command_header(0x49, 0x00, kPlainTrailer), Le().i32(16).i64(-2).i32(kInt32Min)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message->message_name(), c.name);
    const Bytes frame = c.message->encode();
    EXPECT_EQ(frame, command_frame(c.header, c.body));
    EXPECT_EQ(c.message->encode(), frame) << "encoded again";
  }
}

TEST_F(CommandMessagesTest, TimeParametersTellTheTimeOfEncodingNotOfConstruction) {
  const FetchCommandD fetch_d(context(1), 5, true);
  const FetchCommandC fetch_c(context(2), 5, 9, true);
  clock_.advance(runtime::Millis(250));
  const Bytes first_d = fetch_d.encode();
  const Bytes first_c = fetch_c.encode();
  EXPECT_TRUE(ends_with(first_d, Le().text("time.ns").text("1700000000250000000")));
  EXPECT_TRUE(ends_with(first_c, Le().text("time.ns").text("1700000000250000000")));

  clock_.advance(runtime::Millis(1));
  EXPECT_TRUE(ends_with(fetch_d.encode(), Le().text("time.ns").text("1700000000251000000")));
  EXPECT_TRUE(ends_with(fetch_c.encode(), Le().text("time.ns").text("1700000000251000000")));
  EXPECT_NE(fetch_d.encode(), first_d);
}

TEST_F(CommandMessagesTest, TextsAreWrittenInTheLinkCharset) {
  struct Case {
    const char* charset;
    std::size_t width;
    std::size_t code_index;
  };
  const Case cases[] = {
      {"UTF-8", 1, 0},    {"windows-1252", 1, 0}, {"Shift_JIS", 1, 0}, {"UTF-16", 2, 1},
      {"UTF-16LE", 2, 0}, {"UTF-32BE", 4, 3},     {"UTF-32LE", 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    const FetchCommandB command(context(4, Charset::for_name(c.charset)), -12, true);
    const Bytes body = Le().raw(unit_text("fetch.b", c.width, c.code_index))
                           .i32(4)
                           .i32(1)
                           .raw(unit_text("request.id", c.width, c.code_index))
                           .raw(unit_text("-12", c.width, c.code_index));
    EXPECT_EQ(command.encode(), command_frame(command_header(0x21, 0x80, kQueryTrailer), body));
  }
}

TEST_F(CommandMessagesTest, QueryCommandsAreTrackedUnderTheirSequenceNumber) {
  struct Case {
    std::shared_ptr<const OutgoingMessage> message;
    std::optional<QueryCommandClass> query_class;  // none: not tracked
    std::optional<std::int32_t> parameter;
  };
  const Case cases[] = {
      {std::make_shared<FetchCommandA>(context(-5), 10, true), QueryCommandClass::kFetchA, {}},
      {std::make_shared<FetchCommandB>(context(-5), 10, true), QueryCommandClass::kFetchB, {}},
      {std::make_shared<FetchCommandC>(context(-5), 10, 99, true), QueryCommandClass::kFetchC, 99},
      {std::make_shared<FetchCommandD>(context(-5), 10, true), QueryCommandClass::kFetchD, {}},
      {std::make_shared<FetchCommandE>(context(-5), 10, true), QueryCommandClass::kFetchE, {}},
      {std::make_shared<Command56>(context(-5), 10, true), QueryCommandClass::kGeneric, {}},
      {std::make_shared<LongIdCommand>(context(-5), 10, 1), std::nullopt, {}},
      {std::make_shared<ModeSwitchCommand>(context(-5)), std::nullopt, {}},
      {std::make_shared<Command00>(context(-5), 10, 1), std::nullopt, {}},
      {std::make_shared<Command49>(context(-5), 10, 1), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message->message_name()));
    const auto sent = TrackedMessage::tracked_view(c.message);
    if (!c.query_class) {
      EXPECT_EQ(sent, nullptr);
      continue;
    }
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(dynamic_cast<const TrackedMessage&>(*c.message).sent_message_key(), "-5");
    EXPECT_EQ(sent->sequence_number(), -5);
    EXPECT_EQ(sent->request_id(), 10);
    EXPECT_EQ(sent->query_class(), *c.query_class);
    EXPECT_EQ(sent->result_parameter(), c.parameter);
  }
  EXPECT_EQ(TrackedMessage::tracked_view(nullptr), nullptr);
}

TEST_F(CommandMessagesTest, FlagAndReplyKindStayWithTheCommand) {
  FetchCommandA waits(context(3), 8, true);
  const FetchCommandA does_not(context(3), 8, false);
  waits.set_reply_kind(9);
  EXPECT_TRUE(waits.expects_reply());
  EXPECT_FALSE(does_not.expects_reply());
  EXPECT_EQ(waits.reply_kind(), 9);
  EXPECT_EQ(does_not.reply_kind(), 0);
  EXPECT_EQ(waits.encode(), does_not.encode());
}

TEST_F(CommandMessagesTest, LongIdCommandLogsItsValueWhenEncoded) {
  frame_test::LoggerLevel debug("timing.command.long_id", Poco::Message::PRIO_DEBUG);
  test::CapturedLog log("timing.command.long_id");
  const LongIdCommand command(context(1), 5, 4242);
  EXPECT_TRUE(log.texts(Poco::Message::PRIO_DEBUG, "4242").empty()) << "not when built";
  command.encode();
  EXPECT_EQ(log.texts(Poco::Message::PRIO_DEBUG, "4242").size(), 1u);
}

TEST_F(CommandMessagesTest, ValuesBeyondTheirInt32FieldAreRefusedWhenBuilt) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> build;
  };
  const Case cases[] = {
      {"FetchCommandC", [&](std::int64_t v) { FetchCommandC(context(1), 1, v, true); }},
      {"LongIdCommand", [&](std::int64_t v) { LongIdCommand(context(1), 1, v); }},
      {"Command00", [&](std::int64_t v) { Command00(context(1), 1, v); }},
      {"Command49", [&](std::int64_t v) { Command49(context(1), 1, v); }},
  };
  for (const auto& c : cases) {
    for (const std::int64_t value : {std::int64_t{kInt32Max} + 1, std::int64_t{kInt32Min} - 1,
                                     std::numeric_limits<std::int64_t>::max()}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(value));
      try {
        c.build(value);
        ADD_FAILURE() << "built";
      } catch (const CommandEncodingException& e) {
        EXPECT_EQ(e.message_name(), c.name);
        EXPECT_EQ(e.field(), "value");
        EXPECT_NE(std::string(e.what()).find(std::to_string(value)), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(CommandMessagesTest, QueryCommandWithoutAClockIsRefusedWhenBuilt) {
  CommandContext no_clock = context(1);
  no_clock.clock = nullptr;
  try {
    FetchCommandD(no_clock, 1, true);
    ADD_FAILURE() << "built";
  } catch (const CommandEncodingException& e) {
    EXPECT_EQ(e.field(), "clock");
  }
}

TEST(OutgoingAddressTest, FromBytesRefusesValuesMissingOrNotOfTheirLength) {
  using outgoing_test::raw;
  const Bytes id = raw(outgoing_test::kPeerId);
  const Bytes mac = raw(outgoing_test::kPeerMac);
  const Bytes session = raw(outgoing_test::kSessionId);
  const Bytes local = raw(outgoing_test::kLocalMac);
  EXPECT_EQ(OutgoingAddress::from_bytes("FetchCommandA", id, mac, session, local),
            outgoing_test::address());
  EXPECT_EQ(OutgoingAddress::from_bytes("FetchCommandA", outgoing_test::local_identity(), id, mac),
            outgoing_test::address());

  struct Case {
    Bytes peer_id, peer_mac, session_id, local_mac;
    const char* field;
    const char* detail;
  };
  const Case cases[] = {
      {{}, mac, session, local, "peer id", "not known"},
      {Bytes(3, 1), mac, session, local, "peer id", "3 bytes"},
      {Bytes(5, 1), mac, session, local, "peer id", "5 bytes"},
      {id, {}, session, local, "peer MAC", "not known"},
      {id, Bytes(7, 1), session, local, "peer MAC", "7 bytes"},
      {id, mac, Bytes(2, 1), local, "session id", "2 bytes"},
      {id, mac, session, Bytes(5, 1), "local MAC", "5 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + ", " + c.detail);
    try {
      OutgoingAddress::from_bytes("FetchCommandA", c.peer_id, c.peer_mac, c.session_id,
                                  c.local_mac);
      ADD_FAILURE() << "accepted";
    } catch (const CommandEncodingException& e) {
      EXPECT_EQ(e.message_name(), "FetchCommandA");
      EXPECT_EQ(e.field(), c.field);
      EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pacenet::timing
