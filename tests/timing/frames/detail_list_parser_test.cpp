#include "timing/frames/detail_list_parser.h"

#include <gtest/gtest.h>

#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::contents;
using frame_test::Le;

frame_test::Header header(std::uint8_t type) {
  return {.type = type, .flags = 0x00, .tag = {0x38, 0x00}};
}

Le& fields(Le& le, std::int32_t id, const std::string& name) {
  return le.i32(id).u8(0xFF).i16(-300).text(name).text("v" + name);
}

Bytes detail_payload(std::int32_t record) {
  Le le;
  le.i32(record).i32(2);
  fields(le, 1, "a").i32(2);
  fields(le, 11, "a1");
  fields(le, 12, "a2");
  fields(le, 2, "b").i32(-1);  // a negative count is an empty list
  le.text("t1").text("").text("t3");
  return le;
}

DetailListParser parser() {
  DetailListParser p(Charset::utf8());
  p.set_local_identity(frame_test::identity());
  return p;
}

TEST(DetailListParser, DecodesEntriesSubEntriesAndTexts) {
  ByteAccumulator acc;
  acc.write(frame_test::frame(header(0x56), detail_payload(77)));
  auto p = parser();
  const auto message = frame_test::message_as<DetailListMessage>(p.parse(acc));
  EXPECT_EQ(message.kind, DetailListKind::kSecond);
  EXPECT_EQ(message.record_number, 77);
  ASSERT_EQ(message.entries.size(), 2u);
  EXPECT_EQ(message.entries[0].fields, (DetailFields{1, -1, -300, "a", "va"}));
  ASSERT_EQ(message.entries[0].sub_entries.size(), 2u);
  EXPECT_EQ(message.entries[0].sub_entries[1], (DetailFields{12, -1, -300, "a2", "va2"}));
  EXPECT_EQ(message.entries[1].fields.name, "b");
  EXPECT_TRUE(message.entries[1].sub_entries.empty());
  EXPECT_EQ(message.texts, (std::vector<std::string>{"t1", "", "t3"}));
  EXPECT_TRUE(acc.empty());
}

TEST(DetailListParser, Block0x53IsLookedForFirstWhereverItLies) {
  const Bytes second = frame_test::frame(header(0x56), detail_payload(2));
  const Bytes first = frame_test::frame(header(0x53), detail_payload(1));
  ByteAccumulator acc;
  acc.write(concat({second, first}));
  auto p = parser();
  EXPECT_EQ(frame_test::message_as<DetailListMessage>(p.parse(acc)).kind, DetailListKind::kFirst);
  EXPECT_EQ(contents(acc), second);

  ByteAccumulator held;
  held.write(concat({second, Bytes(first.begin(), first.begin() + 63)}));
  EXPECT_EQ(p.parse(held), std::nullopt) << "an incomplete 0x53 frame holds back the 0x56 one";
}

TEST(DetailListParser, SubEntryCountBeyondThePayloadFailsAfterTheCut) {
  Le le;
  le.i32(1).i32(1);
  fields(le, 1, "a").i32(50);
  fields(le, 2, "only one");
  ByteAccumulator acc;
  acc.write(frame_test::frame(header(0x53), le));
  auto p = parser();
  const auto failure = frame_test::frame_failure([&] { p.parse(acc); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kBadCount);
  EXPECT_EQ(failure->frame_type(), 0x53);
  EXPECT_TRUE(acc.empty());
}

}  // namespace
}  // namespace pacenet::timing
