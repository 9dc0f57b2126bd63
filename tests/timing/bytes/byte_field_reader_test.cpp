/*
 * Checks ByteFieldReader, whose static functions read and write fixed-width numbers and strings
 * through a ByteBuffer. Unsigned fields come back in a type wide enough to stay positive, and
 * writes drop the bits that do not fit the field. The buffer supplies the byte order and the
 * position: the plain forms advance it, the forms ending in _at do not. String reads decode with a
 * Charset into UTF-8 text, and a read that fails leaves the position where it started so that it
 * can be repeated.
 */
#include "timing/bytes/byte_field_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using R = ByteFieldReader;

TEST(ByteFieldReader, UnsignedFieldsAreWidenedNeverNegative) {
  // With all bits set, a sign-extending read would give -1 at each width.
  const Bytes ones(8, 0xFF);
  ByteBuffer buffer = ByteBuffer::wrap_read_only(ones);
  // Offsets 7, 6 and 4 are the last ones at which one, two and four bytes still fit into eight.
  EXPECT_EQ(R::read_u8_at(buffer, 7), 255);
  EXPECT_EQ(R::read_u16_at(buffer, 6), 65535);
  EXPECT_EQ(R::read_u32_at(buffer, 4), 4'294'967'295LL);
  EXPECT_EQ(buffer.position(), 0u);
  EXPECT_EQ(R::read_u8(buffer), 255);
  EXPECT_EQ(R::read_u16(buffer), 65535);
  EXPECT_EQ(R::read_u32(buffer), 4'294'967'295LL);
  EXPECT_EQ(buffer.position(), 7u);
  buffer.rewind();
  EXPECT_EQ(R::read_i64(buffer), -1) << "the 64-bit field is signed";
}

TEST(ByteFieldReader, LittleEndianFields) {
  const Bytes bytes = {0x01, 0x00, 0x00, 0x00, 0x34, 0x12};
  ByteBuffer buffer = ByteBuffer::wrap_read_only(bytes);
  buffer.set_order(ByteOrder::little);
  EXPECT_EQ(R::read_u32(buffer), 1);
  EXPECT_EQ(R::read_u16(buffer), 0x1234);
  EXPECT_EQ(R::read_u16_at(buffer, 0), 0x0001);
}

TEST(ByteFieldReader, WritesKeepOnlyTheLowBits) {
  Bytes bytes(8, 0);
  ByteBuffer buffer = ByteBuffer::wrap(bytes);
  // 0x1FF keeps FF, -1 becomes FF FF, and 0x123456789 loses its leading 1 and leaves 23 45 67 89.
  // That is seven bytes, so the eighth stays 0.
  R::write_u8(buffer, 0x1FF);
  R::write_u16(buffer, -1);
  R::write_u32(buffer, 0x1'2345'6789LL);
  EXPECT_EQ(bytes, (Bytes{0xFF, 0xFF, 0xFF, 0x23, 0x45, 0x67, 0x89, 0x00}));
  // The order applies to later calls only; the bytes already written are not rearranged.
  buffer.set_order(ByteOrder::little);
  // Little order puts D4 C3 B2 A1 at 4 to 7. The next two writes cover 1 to 2 and 0, so index 3
  // keeps its 0x23.
  R::write_u32_at(buffer, 4, 0xA1B2C3D4LL);
  R::write_u16_at(buffer, 1, 0x3412);
  R::write_u8_at(buffer, 0, 0x100 + 0x42);
  EXPECT_EQ(bytes, (Bytes{0x42, 0x12, 0x34, 0x23, 0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(buffer.position(), 7u) << "index-based writes leave the position alone";
  // One byte is left at position 7, too few for a two-byte field.
  EXPECT_THROW(R::write_u16(buffer, 0), BufferOverflowException);
  EXPECT_EQ(buffer.position(), 7u);
}

TEST(ByteFieldReader, FixedStringConsumesExactlyItsBytes) {
  // E9 is a whole character in ISO-8859-1 and becomes C3 A9 in UTF-8. Read as UTF-8 it starts a
  // longer sequence that is cut off at the end of the field, so it is replaced.
  const Bytes bytes = {'a', 'b', 0xE9, 'z'};
  ByteBuffer buffer = ByteBuffer::wrap_read_only(bytes);
  EXPECT_EQ(R::read_fixed_string(buffer, 0, Charset::utf8()), "");
  EXPECT_EQ(buffer.position(), 0u);
  EXPECT_EQ(R::read_fixed_string(buffer, 3, Charset::iso_8859_1()), "ab\xC3\xA9");
  EXPECT_EQ(buffer.position(), 3u);
  buffer.rewind();
  EXPECT_EQ(R::read_fixed_string(buffer, 3, Charset::utf8()), "ab\xEF\xBF\xBD")
      << "malformed input is replaced, not rejected";
}

TEST(ByteFieldReader, FixedStringFailuresConsumeNothing) {
  const Bytes bytes = {'a', 'b', 'c'};
  ByteBuffer buffer = ByteBuffer::wrap_read_only(bytes);
  buffer.set_position(1);
  EXPECT_THROW(R::read_fixed_string(buffer, 3, Charset::utf8()), BufferUnderflowException);
  EXPECT_THROW(R::read_fixed_string(buffer, -1, Charset::utf8()), std::invalid_argument);
  // Added to position 1 this length would overflow a signed 32-bit sum, yet it must be reported as
  // an ordinary underflow.
  EXPECT_THROW(R::read_fixed_string(buffer, 0x7FFFFFFF, Charset::utf8()), BufferUnderflowException);
  EXPECT_EQ(buffer.position(), 1u);
  EXPECT_EQ(R::read_fixed_string(buffer, 2, Charset::utf8()), "bc");
}

// The end position is the four-byte length plus the bytes of text consumed, so an empty text ends
// at 4.
struct PrefixedCase {
  const char* label;
  Bytes bytes;
  ByteOrder order;
  std::string text;
  std::size_t end_position;
};

TEST(ByteFieldReader, PrefixedString) {
  // The length is signed and follows the buffer's order. Zero and negative lengths give an empty
  // text and consume just the prefix. The trailing 'x' would show a read that runs on.
  const PrefixedCase cases[] = {
      {"length -1", {0xFF, 0xFF, 0xFF, 0xFF, 'x'}, ByteOrder::big, "", 4},
      {"length 0", {0, 0, 0, 0, 'x'}, ByteOrder::big, "", 4},
      {"most negative", {0x80, 0, 0, 0, 'x'}, ByteOrder::big, "", 4},
      {"big-endian", {0, 0, 0, 2, 'h', 'i', 'x'}, ByteOrder::big, "hi", 6},
      {"little-endian", {2, 0, 0, 0, 'h', 'i', 'x'}, ByteOrder::little, "hi", 6},
  };
  for (const PrefixedCase& c : cases) {
    ByteBuffer buffer = ByteBuffer::wrap_read_only(c.bytes);
    buffer.set_order(c.order);
    EXPECT_EQ(R::read_prefixed_string(buffer, Charset::utf8()), c.text) << c.label;
    EXPECT_EQ(buffer.position(), c.end_position) << c.label;
  }
}

TEST(ByteFieldReader, TruncatedPrefixedStringCanBeReadAgain) {
  // The leading byte makes the read start at 1, so restoring the position to 0 would be noticed.
  // The prefix asks for three bytes and two follow.
  Bytes bytes = {'-', 0, 0, 0, 3, 'a', 'b'};
  ByteBuffer buffer = ByteBuffer::wrap_read_only(bytes);
  buffer.skip(1);
  EXPECT_THROW(R::read_prefixed_string(buffer, Charset::utf8()), BufferUnderflowException);
  EXPECT_EQ(buffer.position(), 1u);
  const Bytes huge = {0x7F, 0xFF, 0xFF, 0xFF, 'a'};
  ByteBuffer huge_buffer = ByteBuffer::wrap_read_only(huge);
  EXPECT_THROW(R::read_prefixed_string(huge_buffer, Charset::utf8()), BufferUnderflowException);
  EXPECT_EQ(huge_buffer.position(), 0u);
  // Here the four-byte length is itself cut short, so the read fails before any text length is
  // known.
  const Bytes short_length = {0, 0, 0};
  ByteBuffer short_buffer = ByteBuffer::wrap_read_only(short_length);
  EXPECT_THROW(R::read_prefixed_string(short_buffer, Charset::utf8()), BufferUnderflowException);
  EXPECT_EQ(short_buffer.position(), 0u);
}

}  // namespace
}  // namespace pacenet::timing
