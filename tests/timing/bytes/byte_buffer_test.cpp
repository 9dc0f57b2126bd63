/*
 * Checks ByteBuffer, a view over the caller's bytes that carries a position, a limit, a capacity
 * and a byte order. Sequential calls work at the position and advance it, while calls given an
 * index leave it alone and are checked against the limit. Writes go straight into the wrapped
 * vector, so the tests compare that vector to see what was written. The failure tests then look at
 * the position and the bytes again, because a refused call must leave both as they were.
 */
#include "timing/bytes/byte_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The values are all different, so a swapped or shifted byte shows up in the result. The write
// tests also use this as the expected content.
const Bytes kEight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

struct OrderCase {
  ByteOrder order;
  std::uint16_t u16;
  std::uint32_t u32;
  std::uint64_t u64;
};

// Both rows describe the bytes 01 02 03 04 and so on. Under little order the first byte is the
// lowest, so 01 02 reads as 0x0201.
const OrderCase kOrderCases[] = {
    {ByteOrder::big, 0x0102, 0x01020304, 0x0102030405060708},
    {ByteOrder::little, 0x0201, 0x04030201, 0x0807060504030201},
};

TEST(ByteBuffer, ReadsInItsByteOrder) {
  for (const OrderCase& c : kOrderCases) {
    ByteBuffer buffer = ByteBuffer::wrap_read_only(kEight);
    buffer.set_order(c.order);
    EXPECT_EQ(buffer.get_u16(0), c.u16);
    EXPECT_EQ(buffer.get_u32(0), c.u32);
    EXPECT_EQ(buffer.get_u64(0), c.u64);
    EXPECT_EQ(buffer.position(), 0u) << "index-based reads leave the position alone";
    EXPECT_EQ(buffer.get_u16(), c.u16);
    EXPECT_EQ(buffer.position(), 2u);
    // The two-byte read left the position at 2, and the eight-byte read further down needs the
    // whole buffer, so each width starts again from 0.
    buffer.rewind();
    EXPECT_EQ(buffer.get_u32(), c.u32);
    buffer.rewind();
    EXPECT_EQ(buffer.get_u64(), c.u64);
    EXPECT_EQ(buffer.remaining(), 0u);
  }
}

TEST(ByteBuffer, WritesInItsByteOrder) {
  for (const OrderCase& c : kOrderCases) {
    Bytes bytes(8);
    ByteBuffer buffer = ByteBuffer::wrap(bytes);
    buffer.set_order(c.order);
    buffer.put_u64(c.u64);
    EXPECT_EQ(bytes, kEight);
    // The size stays 8, so the vector keeps its storage and the buffer still views live memory.
    bytes.assign(8, 0);
    buffer.clear();
    buffer.put_u32(c.u32);
    // The sequential write ended at 4; this one fills bytes 4 to 7 by index, so the position is
    // still 4 afterwards.
    buffer.put_u32(4, c.u32);
    EXPECT_EQ(buffer.position(), 4u);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
    // Overwrites in place: 1 2 3 4 1 2 3 4 becomes 1 2 1 2 1 2 3 4, and the next write changes
    // only the last byte.
    buffer.put_u16(2, c.u16);
    buffer.put_u8(7, 0xEE);
    EXPECT_EQ(bytes, (Bytes{1, 2, 1, 2, 1, 2, 3, 0xEE}));
  }
}

TEST(ByteBuffer, UnderflowConsumesNothing) {
  ByteBuffer buffer = ByteBuffer::wrap_read_only(kEight);
  // Limit 5 and position 2 leave three bytes, 03 04 05, so requests for four or eight must fail
  // although the capacity is 8.
  buffer.set_limit(5);
  buffer.set_position(2);
  std::array<std::uint8_t, 4> four{};
  EXPECT_THROW(buffer.get_u64(), BufferUnderflowException);
  EXPECT_THROW(buffer.get_u32(), BufferUnderflowException);
  EXPECT_THROW(buffer.get_bytes(four), BufferUnderflowException);
  EXPECT_THROW(buffer.skip(4), BufferUnderflowException);
  EXPECT_EQ(buffer.position(), 2u);
  EXPECT_EQ(buffer.get_u16(), 0x0304) << "the bytes are still there after the failures";
  EXPECT_EQ(buffer.get_u8(), 0x05);
  EXPECT_THROW(buffer.get_u8(), BufferUnderflowException);
  EXPECT_EQ(buffer.position(), 5u);
}

TEST(ByteBuffer, OverflowWritesAndConsumesNothing) {
  Bytes bytes(3, 0);
  ByteBuffer buffer = ByteBuffer::wrap(bytes);
  buffer.put_u8(0xAA);
  EXPECT_THROW(buffer.put_u32(0xFFFFFFFF), BufferOverflowException);
  EXPECT_THROW(buffer.put_u64(1), BufferOverflowException);
  EXPECT_THROW(buffer.put_bytes(kEight), BufferOverflowException);
  EXPECT_EQ(buffer.position(), 1u);
  EXPECT_EQ(bytes, (Bytes{0xAA, 0, 0}));
  // Exactly fills the two bytes left. No order was set, so BB before CC also pins big-endian as
  // the default.
  buffer.put_u16(0xBBCC);
  EXPECT_EQ(bytes, (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST(ByteBuffer, IndexAccessStaysInsideTheLimit) {
  Bytes bytes = kEight;
  ByteBuffer buffer = ByteBuffer::wrap(bytes);
  buffer.set_limit(6);
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(buffer.get_u16(4), 0x0506);
  EXPECT_THROW(buffer.get_u8(6), std::out_of_range) << "inside the capacity, beyond the limit";
  EXPECT_THROW(buffer.get_u16(5), std::out_of_range) << "straddles the limit";
  EXPECT_THROW(buffer.get_u32(3), std::out_of_range);
  EXPECT_THROW(buffer.get_u64(0), std::out_of_range);
  EXPECT_THROW(buffer.get_u32(kHuge), std::out_of_range);
  // The sum kHuge - 1 + 4 wraps to 2, which is below the limit of 6, so a check on the plain sum
  // would let this through.
  EXPECT_THROW(buffer.get_u32(kHuge - 1), std::out_of_range) << "index + width wraps around";
  EXPECT_THROW(buffer.put_u16(5, 0), std::out_of_range);
  EXPECT_THROW(buffer.put_u64(kHuge - 3, 0), std::out_of_range);
  EXPECT_EQ(bytes, kEight);
}

TEST(ByteBuffer, ReadOnlyRejectsEveryWrite) {
  Bytes bytes = kEight;
  // The vector itself is writable; the refusal comes from the way it was wrapped.
  ByteBuffer buffer = ByteBuffer::wrap_read_only(bytes);
  EXPECT_TRUE(buffer.is_read_only());
  EXPECT_THROW(buffer.put_u8(1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u8(0, 1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u16(1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u16(0, 1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u32(1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u32(0, 1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u64(1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_u64(0, 1), ReadOnlyBufferException);
  EXPECT_THROW(buffer.put_bytes(Bytes{1}), ReadOnlyBufferException);
  EXPECT_EQ(buffer.position(), 0u);
  EXPECT_EQ(bytes, kEight);
}

TEST(ByteBuffer, EmptyWritableBufferIsNotReadOnly) {
  Bytes empty;
  ByteBuffer buffer = ByteBuffer::wrap(empty);
  EXPECT_FALSE(buffer.is_read_only());
  // Overflow, not the read-only exception: having no room is a different failure from being
  // forbidden to write.
  EXPECT_THROW(buffer.put_u8(1), BufferOverflowException);
  EXPECT_THROW(buffer.get_u8(), BufferUnderflowException);
  EXPECT_TRUE(buffer.remaining_bytes().empty());
}

TEST(ByteBuffer, PositionAndLimitBookkeeping) {
  Bytes bytes(8, 0);
  ByteBuffer buffer = ByteBuffer::wrap(bytes);
  EXPECT_EQ(buffer.capacity(), 8u);
  buffer.put_u16(0x0102);
  buffer.put_u8(0x03);
  // Flip turns what was written into what can be read: the limit takes the old position 3 and the
  // position returns to 0.
  buffer.flip();
  EXPECT_EQ(buffer.limit(), 3u);
  EXPECT_EQ(buffer.position(), 0u);
  EXPECT_EQ(Bytes(buffer.remaining_bytes().begin(), buffer.remaining_bytes().end()),
            (Bytes{1, 2, 3}));
  buffer.skip(2);
  // The position is 2 here, and it may not exceed the limit, so lowering the limit to 1 pulls it
  // down as well.
  buffer.set_limit(1);
  EXPECT_EQ(buffer.position(), 1u) << "a position above a lowered limit moves down to it";
  EXPECT_THROW(buffer.set_position(2), std::invalid_argument);
  EXPECT_THROW(buffer.set_limit(9), std::invalid_argument);
  buffer.clear();
  EXPECT_EQ(buffer.limit(), 8u);
  EXPECT_EQ(buffer.position(), 0u);
}

}  // namespace
}  // namespace pacenet::timing
