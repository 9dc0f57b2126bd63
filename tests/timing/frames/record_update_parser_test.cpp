#include "timing/frames/record_update_parser.h"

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

Bytes update_payload(std::int64_t id, const std::string& text) {
  return Le().i64(id).i32(-42).i16(-2).i64(987'654'321).text(text);
}

RecordUpdateParser parser() {
  RecordUpdateParser p(Charset::utf8());
  p.set_local_identity(frame_test::identity());
  return p;
}

TEST(RecordUpdateParser, DecodesBothKindsAndTakes0x51First) {
  const Bytes second = frame_test::frame(header(0x52), update_payload(5, "second"));
  const Bytes first = frame_test::frame(header(0x51), update_payload(4, "first"));
  ByteAccumulator acc;
  acc.write(concat({second, first}));
  auto p = parser();
  const auto a = frame_test::message_as<RecordUpdateMessage>(p.parse(acc));
  EXPECT_EQ(a.kind, RecordUpdateKind::kFirst);
  EXPECT_EQ(a.record_id, 4);
  EXPECT_EQ(a.number, -42);
  EXPECT_EQ(a.state_code, -2);
  EXPECT_EQ(a.time, 987'654'321);
  EXPECT_EQ(a.text, "first");
  EXPECT_EQ(contents(acc), second);
  const auto b = frame_test::message_as<RecordUpdateMessage>(p.parse(acc));
  EXPECT_EQ(b.kind, RecordUpdateKind::kSecond);
  EXPECT_EQ(b.text, "second");
  EXPECT_TRUE(acc.empty());
}

TEST(RecordUpdateParser, SourceTagMustMatchToo) {
  auto h = header(0x51);
  h.source_tag = {0x00, 0x00, 0x06, 0x00};
  ByteAccumulator acc;
  acc.write(frame_test::frame(h, update_payload(1, "x")));
  auto p = parser();
  EXPECT_EQ(p.parse(acc), std::nullopt);
  EXPECT_EQ(acc.size(), 63u + update_payload(1, "x").size());
}

// The first block decides as soon as it occurs, even incomplete.
TEST(RecordUpdateParser, IncompleteFirstKindHoldsBackACompleteSecondKind) {
  const Bytes complete = frame_test::frame(header(0x52), update_payload(5, "second"));
  const Bytes partial = frame_test::frame(header(0x51), update_payload(4, "first"));
  ByteAccumulator acc;
  acc.write(concat({complete, Bytes(partial.begin(), partial.begin() + 70)}));
  auto p = parser();
  EXPECT_EQ(p.parse(acc), std::nullopt);
  EXPECT_EQ(acc.size(), complete.size() + 70);
}

}  // namespace
}  // namespace pacenet::timing
