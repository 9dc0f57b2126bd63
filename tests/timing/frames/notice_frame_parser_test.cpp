#include "timing/frames/notice_frame_parser.h"

#include <gtest/gtest.h>

#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::contents;

// 0x00 0x10 0x00 0x00 + session id + MAC, then the rest of the 67 bytes.
Bytes short_notice() {
  Bytes b{0x00, 0x10, 0x00, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  b.insert(b.end(), 67 - 14, 0x11);
  return b;
}

// 0x08 0x02 0x38 0x00 + session id + MAC, then the rest of the 83 bytes.
Bytes long_notice() {
  Bytes b{0x08, 0x02, 0x38, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  b.insert(b.end(), 83 - 14, 0x22);
  return b;
}

Bytes first(const Bytes& bytes, std::size_t n) { return {bytes.begin(), bytes.begin() + n}; }

NoticeFrameParser parser() {
  NoticeFrameParser p;
  p.set_local_identity(frame_test::identity());
  return p;
}

TEST(NoticeFrameParser, CutsTheFrameTogetherWithEverythingInFrontOfIt) {
  const Bytes garbage{0x47, 0x41, 0x52};
  const Bytes after{0x01, 0x02};
  struct Case {
    Bytes frame;
    bool is_short;
  };
  const Case cases[] = {{short_notice(), true}, {long_notice(), false}};
  for (const auto& c : cases) {
    auto p = parser();
    ByteAccumulator acc;
    acc.write(concat({garbage, first(c.frame, c.frame.size() - 1)}));
    EXPECT_EQ(p.parse(acc), std::nullopt) << "one byte short";
    EXPECT_EQ(acc.size(), garbage.size() + c.frame.size() - 1);
    acc.write(concat({Bytes{c.frame.back()}, after}));
    const auto message = p.parse(acc);
    ASSERT_TRUE(message);
    EXPECT_EQ(std::holds_alternative<ShortNoticeMessage>(*message), c.is_short);
    EXPECT_EQ(std::holds_alternative<LongNoticeMessage>(*message), !c.is_short);
    EXPECT_EQ(contents(acc), after);
  }
}

TEST(NoticeFrameParser, TheNoticeThatCameFirstIsTakenFirst) {
  // Long then short: both come out, long first; short then long likewise.
  const Bytes garbage{0x47, 0x41, 0x52};
  for (const bool long_first : {true, false}) {
    auto p = parser();
    ByteAccumulator acc;
    acc.write(long_first ? concat({garbage, long_notice(), short_notice()})
                         : concat({garbage, short_notice(), long_notice()}));
    const auto one = p.parse(acc);
    const auto two = p.parse(acc);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(std::holds_alternative<LongNoticeMessage>(*one), long_first);
    EXPECT_EQ(std::holds_alternative<LongNoticeMessage>(*two), !long_first);
    EXPECT_TRUE(acc.empty());
  }

  // A complete long notice ahead of the start of a short one comes out; the short one waits.
  auto p = parser();
  ByteAccumulator acc;
  acc.write(concat({long_notice(), first(short_notice(), 20)}));
  EXPECT_TRUE(std::holds_alternative<LongNoticeMessage>(*p.parse(acc)));
  EXPECT_EQ(contents(acc), first(short_notice(), 20));
}

TEST(NoticeFrameParser, FindsNothingWithoutAnIdentityOrForAnotherSession) {
  NoticeFrameParser without;
  ByteAccumulator acc;
  acc.write(short_notice());
  EXPECT_EQ(without.parse(acc), std::nullopt);

  Bytes other = short_notice();
  other[5] = 0x00;
  ByteAccumulator other_acc;
  other_acc.write(other);
  auto p = parser();
  EXPECT_EQ(p.parse(other_acc), std::nullopt);
  EXPECT_EQ(other_acc.size(), 67u);
}

}  // namespace
}  // namespace pacenet::timing
