#include "timing/frames/payload_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;

TEST(PayloadReader, ReadsEveryWidthLittleEndian) {
  const Bytes bytes{
      0xFE,                                            // int8 -2
      0xFE,                                            // uint8 254
      0x34, 0x12,                                      // int16 0x1234
      0xFF, 0xFF,                                      // uint16 65535
      0x78, 0x56, 0x34, 0x12,                          // int32 0x12345678
      0xFF, 0xFF, 0xFF, 0xFF,                          // uint32 4294967295
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81,  // int64
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // float64 1.5
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // the no-time mark
  };
  const auto charset = Charset::utf8();
  PayloadReader reader(bytes, 0x3B, 63, charset);
  EXPECT_EQ(reader.read_i8(), -2);
  EXPECT_EQ(reader.read_u8(), 254);
  EXPECT_EQ(reader.read_i16(), 0x1234);
  EXPECT_EQ(reader.read_u16(), 65535);
  EXPECT_EQ(reader.read_i32(), 0x12345678);
  EXPECT_EQ(reader.read_u32(), 4294967295LL);
  EXPECT_EQ(reader.read_i64(), static_cast<std::int64_t>(0x8102030405060708ULL));
  EXPECT_EQ(reader.read_f64(), 1.5);
  EXPECT_EQ(reader.read_optional_i64(), std::nullopt);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PayloadReader, TextsInTheCharsetAndEmptyForLengthsOfZeroOrLess) {
  const Bytes bytes = frame_test::Le()
                          .i32(3)
                          .raw(Bytes{0x41, 0xE9, 0x42})  // "AéB" in ISO-8859-1
                          .i32(0)
                          .i32(-7)
                          .i32(2)
                          .raw(std::string("ok"));
  const auto charset = Charset::iso_8859_1();
  PayloadReader reader(bytes, 0x3B, 63, charset);
  EXPECT_EQ(reader.read_text(),
            "A\xC3\xA9"
            "B");
  EXPECT_EQ(reader.read_text(), "");
  EXPECT_EQ(reader.read_text(), "") << "a negative length consumes only itself";
  reader.skip_text();
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PayloadReader, ShortFieldsAndOversizedLengthsFailWithTheFrameOffsetAndConsumeNothing) {
  const auto charset = Charset::utf8();
  struct Case {
    Bytes bytes;
    void (*read)(PayloadReader&);
    FrameFault fault;
    const char* what;
  };
  const Case cases[] = {
      {{1, 2, 3}, [](PayloadReader& r) { r.read_i32(); }, FrameFault::kShortPayload, "int32"},
      {frame_test::Le().i32(5).raw(std::string("abcd")), [](PayloadReader& r) { r.read_text(); },
       FrameFault::kShortPayload, "text"},
      {frame_test::Le().i32(std::numeric_limits<std::int32_t>::max()),
       [](PayloadReader& r) { r.read_text(); }, FrameFault::kShortPayload, "huge text"},
      {frame_test::Le().i32(3).zeros(11), [](PayloadReader& r) { r.read_count(4); },
       FrameFault::kBadCount, "3 x 4 in 11"},
      {frame_test::Le().i32(0x40000000).zeros(8), [](PayloadReader& r) { r.read_count(16); },
       FrameFault::kBadCount, "count x size above 32 bits"},
      {{1}, [](PayloadReader& r) { r.skip(2); }, FrameFault::kShortPayload, "skip"},
  };
  for (const auto& c : cases) {
    const Bytes bytes = frame_test::concat({Bytes{0xAA, 0xBB}, c.bytes});
    PayloadReader reader(bytes, 0x24, 100, charset);
    reader.skip(2);
    try {
      c.read(reader);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const FrameFormatException& e) {
      EXPECT_EQ(e.fault(), c.fault) << c.what;
      EXPECT_EQ(e.frame_type(), 0x24) << c.what;
      EXPECT_EQ(e.offset(), 102u) << c.what;
    }
    EXPECT_EQ(reader.position(), 2u) << c.what;
  }
  const Bytes exact = frame_test::Le().i32(3).zeros(12);
  PayloadReader reader(exact, 0x24, 63, charset);
  EXPECT_EQ(reader.read_count(4), 3u);
}

}  // namespace
}  // namespace pacenet::timing
