#include "timing/frames/record_list_parser.h"

#include <gtest/gtest.h>

#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::Le;

const frame_test::Header kHeader{.type = 0x00, .flags = 0x80, .tag = {0x38, 0x00}};
constexpr std::int64_t kNoTime = 0x7FFFFFFFFFFFFFFF;

// One 94-byte record; the skipped gaps hold 0xEE so a read that lands in one shows.
Bytes record(std::uint32_t first_number, std::int32_t flags_word, std::int64_t first_time) {
  Bytes b = Le().i32(first_number)           //  0 first number
                .raw(Bytes(4, 0xEE))         //  4
                .i32(0xFFFFFFF0)             //  8 second number
                .raw(Bytes(6, 0xEE))         // 12
                .u8(0xFC)                    // 18 status code -4
                .raw(Bytes(1, 0xEE))         // 19
                .i16(flags_word)             // 20 flags word
                .raw(Bytes(1, 0xEE))         // 22
                .u8(0x05)                    // 23 channel code
                .raw(Bytes(1, 0xEE))         // 24
                .i16(-1)                     // 25 first extra
                .i16(0x0102)                 // 27 second extra
                .i64(first_time)             // 29 first time
                .i64(1'700'000'000'000'000)  // 37 second time
                .i64(kNoTime)                // 45 third time
                .i64(-5)                     // 53 fourth value
                .i64(kNoTime)                // 61 fifth value
                .raw(Bytes(20, 0xEE))        // 69
                .i16(300)                    // 89 trailing
                .i16(-300)                   // 91
                .u8(0x80);                   // 93
  EXPECT_EQ(b.size(), RecordListParser::kRecordSize);
  return b;
}

RecordListParser parser() {
  RecordListParser p(Charset::utf8());
  p.set_local_identity(frame_test::identity());
  return p;
}

TEST(RecordListParser, DecodesEveryFieldOfARecordAtItsOffset) {
  ByteAccumulator acc;
  acc.write(
      frame_test::frame(kHeader, concat({Le().i32(-9).i32(1), record(0xFFFFFFFE, 4096, 123'456)})));
  auto p = parser();
  const auto message = frame_test::message_as<RecordListMessage>(p.parse(acc));
  EXPECT_EQ(message.group_id, -9);
  ASSERT_EQ(message.records.size(), 1u);
  const auto& entry = message.records[0];
  EXPECT_EQ(entry.group_id, -9);
  EXPECT_EQ(entry.first_number, 4'294'967'294);
  EXPECT_EQ(entry.second_number, 4'294'967'280);
  EXPECT_EQ(entry.status_code, -4);
  EXPECT_EQ(entry.flags_word, 4096);
  EXPECT_EQ(entry.channel_code, 5);
  EXPECT_EQ(entry.first_extra, -1);
  EXPECT_EQ(entry.second_extra, 0x0102);
  EXPECT_EQ(entry.first_time, 123'456);
  EXPECT_EQ(entry.second_time, 1'700'000'000'000'000);
  EXPECT_EQ(entry.third_time, std::nullopt);
  EXPECT_EQ(entry.fourth_value, -5);
  EXPECT_EQ(entry.fifth_value, std::nullopt);
  EXPECT_EQ(entry.trailing_first, 300);
  EXPECT_EQ(entry.trailing_second, -300);
  EXPECT_EQ(entry.trailing_third, -128);
  EXPECT_TRUE(acc.empty());
}

TEST(RecordListParser, KeepsOnlyTheFirstTwoKindsInFrameOrder) {
  const Bytes payload = concat({Le().i32(1).i32(4), record(1, 0, kNoTime), record(2, 1024, 1),
                                record(3, 4096, 1), record(4, 1, 1)});
  ByteAccumulator acc;
  acc.write(frame_test::frame(kHeader, payload));
  auto p = parser();
  const auto message = frame_test::message_as<RecordListMessage>(p.parse(acc));
  ASSERT_EQ(message.records.size(), 2u);
  EXPECT_EQ(message.records[0].first_number, 1);
  EXPECT_EQ(message.records[0].first_time, std::nullopt);
  EXPECT_EQ(message.records[1].first_number, 3);
}

TEST(RecordListParser, CountsOfZeroOrLessAreEmptyAndTooLargeOnesFail) {
  for (std::int32_t count : {0, -1}) {
    ByteAccumulator acc;
    acc.write(frame_test::frame(kHeader, Le().i32(5).i32(count)));
    auto p = parser();
    EXPECT_TRUE(frame_test::message_as<RecordListMessage>(p.parse(acc)).records.empty());
  }
  const Bytes after{0x01};
  ByteAccumulator acc;
  acc.write(
      concat({frame_test::frame(kHeader, concat({Le().i32(5).i32(2), record(1, 0, 1)})), after}));
  auto p = parser();
  const auto failure = frame_test::frame_failure([&] { p.parse(acc); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kBadCount);
  EXPECT_EQ(frame_test::contents(acc), after);
}

}  // namespace
}  // namespace pacenet::timing
