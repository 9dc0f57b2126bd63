#include "timing/frames/value_list_parser.h"

#include <gtest/gtest.h>

#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::contents;
using frame_test::Le;

const frame_test::Header kHeader{.type = 0x3B, .flags = 0x00, .tag = {0x00, 0x00}};

ValueListParser parser() {
  ValueListParser p(Charset::utf8());
  p.set_local_identity(frame_test::identity());
  return p;
}

TEST(ValueListParser, DecodesItsRecordAndItems) {
  const Bytes payload = Le().i64(0x0102030405060708)
                            .i32(-3)
                            .text("Lap \xC3\xA9tape")
                            .i32(2)
                            .i32(7)
                            .i64(1'234'567)
                            .text("split")
                            .i32(8)
                            .i64(0x7FFFFFFFFFFFFFFF)
                            .text("");
  const Bytes before{0x00, 0x3B};
  ByteAccumulator acc;
  acc.write(concat({before, frame_test::frame(kHeader, payload)}));
  auto p = parser();
  const auto message = frame_test::message_as<ValueListMessage>(p.parse(acc));
  EXPECT_EQ(message.record_id, 0x0102030405060708);
  EXPECT_EQ(message.kind_code, -3);
  EXPECT_EQ(message.name, "Lap \xC3\xA9tape");
  ASSERT_EQ(message.items.size(), 2u);
  EXPECT_EQ(message.items[0], (ValueListItem{7, 1'234'567, "split"}));
  EXPECT_EQ(message.items[1], (ValueListItem{8, std::nullopt, ""}));
  EXPECT_EQ(contents(acc), before);
}

// The declared length ends inside the layout; the bytes behind it belong to the next frame and
// must not be read as this one's.
TEST(ValueListParser, LayoutLongerThanItsPayloadFailsWithoutReadingTheNextFrame) {
  const Bytes whole = Le().i64(1).i32(2).text("abc").i32(0);
  const Bytes truncated(whole.begin(), whole.begin() + 14);  // inside the name's length
  const Bytes next = frame_test::frame(kHeader, whole);
  ByteAccumulator acc;
  acc.write(concat({frame_test::frame(kHeader, truncated), next}));
  auto p = parser();
  const auto failure = frame_test::frame_failure([&] { p.parse(acc); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kShortPayload);
  EXPECT_EQ(failure->offset(), 63u + 12u);
  EXPECT_EQ(contents(acc), next);
  EXPECT_EQ(frame_test::message_as<ValueListMessage>(p.parse(acc)).name, "abc");
  EXPECT_TRUE(acc.empty());
}

TEST(ValueListParser, ItemCountBeyondThePayloadIsABadCount) {
  const Bytes payload = Le().i64(1).i32(2).text("").i32(1'000'000).i32(1).i64(2).text("");
  ByteAccumulator acc;
  acc.write(frame_test::frame(kHeader, payload));
  auto p = parser();
  const auto failure = frame_test::frame_failure([&] { p.parse(acc); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kBadCount);
  EXPECT_TRUE(acc.empty());
}

TEST(ValueListParser, WaitsForAPartialFrameAndOnlyMatchesItsOwnTag) {
  const Bytes whole = frame_test::frame(kHeader, Le().i64(1).i32(2).text("x").i32(0));
  auto p = parser();
  ByteAccumulator acc;
  acc.write(Bytes(whole.begin(), whole.end() - 1));
  EXPECT_EQ(p.parse(acc), std::nullopt);
  EXPECT_EQ(acc.size(), whole.size() - 1);

  auto tagged = kHeader;
  tagged.tag = {0x38, 0x00};
  ByteAccumulator other;
  other.write(frame_test::frame(tagged, Le().i64(1).i32(2).text("x").i32(0)));
  EXPECT_EQ(p.parse(other), std::nullopt);
}

}  // namespace
}  // namespace pacenet::timing
