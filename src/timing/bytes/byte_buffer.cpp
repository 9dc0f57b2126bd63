/*
 * Gives checked access to borrowed bytes through a position, a limit and a byte order.
 * Position-based calls claim their bytes through take_for_read or take_for_write, which check the
 * room and then move the position, while index-based calls go through check_index and leave it
 * alone. Multi-byte values then pass through read_at and write_at, where the byte order takes
 * effect and no bounds are checked, so a claim or check has to come first. Position <= limit <=
 * capacity holds throughout, and the unsigned subtraction in remaining() relies on it.
 */
#include "timing/bytes/byte_buffer.h"

#include <algorithm>

namespace pacenet::timing {

ByteBuffer::ByteBuffer(const std::uint8_t* data, std::uint8_t* writable, std::size_t capacity,
                       bool read_only)
    : data_(data),
      writable_(writable),
      read_only_(read_only),
      capacity_(capacity),
      limit_(capacity) {}

ByteBuffer ByteBuffer::wrap(std::span<std::uint8_t> bytes) {
  return ByteBuffer(bytes.data(), bytes.data(), bytes.size(), false);
}

ByteBuffer ByteBuffer::wrap_read_only(std::span<const std::uint8_t> bytes) {
  // With no writable pointer, a write that got past check_writable would go through nullptr, so
  // each put has to reach that check first.
  return ByteBuffer(bytes.data(), nullptr, bytes.size(), true);
}

void ByteBuffer::set_position(std::size_t position) {
  // A position equal to the limit is accepted and means that nothing remains.
  if (position > limit_) {
    throw std::invalid_argument("position " + std::to_string(position) + " is above limit " +
                                std::to_string(limit_));
  }
  position_ = position;
}

void ByteBuffer::set_limit(std::size_t limit) {
  if (limit > capacity_) {
    throw std::invalid_argument("limit " + std::to_string(limit) + " is above capacity " +
                                std::to_string(capacity_));
  }
  limit_ = limit;
  // Lowering the limit may leave the position above it, and remaining() would then wrap to a huge
  // number. With position 10, a new limit of 4 moves the position to 4.
  position_ = std::min(position_, limit_);
}

void ByteBuffer::clear() {
  limit_ = capacity_;
  position_ = 0;
}

void ByteBuffer::flip() {
  // The limit has to take the position before the next line zeroes it; the other way round the
  // buffer would come out empty.
  limit_ = position_;
  position_ = 0;
}

void ByteBuffer::rewind() { position_ = 0; }

// The claimed index is dropped, since only the bounds check and the advance are wanted.
void ByteBuffer::skip(std::size_t count) { take_for_read(count); }

std::span<const std::uint8_t> ByteBuffer::remaining_bytes() const {
  return {data_ + position_, remaining()};
}

std::uint8_t ByteBuffer::get_u8() { return data_[take_for_read(1)]; }

std::uint8_t ByteBuffer::get_u8(std::size_t index) const {
  check_index(index, 1);
  return data_[index];
}

std::uint16_t ByteBuffer::get_u16() {
  return static_cast<std::uint16_t>(read_at(take_for_read(2), 2));
}

std::uint16_t ByteBuffer::get_u16(std::size_t index) const {
  check_index(index, 2);
  return static_cast<std::uint16_t>(read_at(index, 2));
}

std::uint32_t ByteBuffer::get_u32() {
  return static_cast<std::uint32_t>(read_at(take_for_read(4), 4));
}

std::uint32_t ByteBuffer::get_u32(std::size_t index) const {
  check_index(index, 4);
  return static_cast<std::uint32_t>(read_at(index, 4));
}

std::uint64_t ByteBuffer::get_u64() { return read_at(take_for_read(8), 8); }

std::uint64_t ByteBuffer::get_u64(std::size_t index) const {
  check_index(index, 8);
  return read_at(index, 8);
}

void ByteBuffer::get_bytes(std::span<std::uint8_t> destination) {
  // Claiming the whole span first means that a short buffer throws before the destination is
  // touched.
  const std::size_t at = take_for_read(destination.size());
  std::copy_n(data_ + at, destination.size(), destination.begin());
}

void ByteBuffer::put_u8(std::uint8_t value) { writable_[take_for_write(1)] = value; }

void ByteBuffer::put_u8(std::size_t index, std::uint8_t value) {
  // Checked before the index, so a read-only buffer reports ReadOnlyBufferException even when the
  // index is bad as well.
  check_writable();
  check_index(index, 1);
  writable_[index] = value;
}

void ByteBuffer::put_u16(std::uint16_t value) { write_at(take_for_write(2), 2, value); }

void ByteBuffer::put_u16(std::size_t index, std::uint16_t value) {
  check_writable();
  check_index(index, 2);
  write_at(index, 2, value);
}

void ByteBuffer::put_u32(std::uint32_t value) { write_at(take_for_write(4), 4, value); }

void ByteBuffer::put_u32(std::size_t index, std::uint32_t value) {
  check_writable();
  check_index(index, 4);
  write_at(index, 4, value);
}

void ByteBuffer::put_u64(std::uint64_t value) { write_at(take_for_write(8), 8, value); }

void ByteBuffer::put_u64(std::size_t index, std::uint64_t value) {
  check_writable();
  check_index(index, 8);
  write_at(index, 8, value);
}

void ByteBuffer::put_bytes(std::span<const std::uint8_t> source) {
  const std::size_t at = take_for_write(source.size());
  std::copy(source.begin(), source.end(), writable_ + at);
}

std::uint64_t ByteBuffer::read_at(std::size_t index, std::size_t width) const {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Bytes are visited from most to least significant. For bytes 12 34 (hex) at `index`,
    // big-endian order visits 12 first and gives 0x1234; little-endian order starts at index + 1
    // and gives 0x3412.
    const std::size_t at = order_ == ByteOrder::big ? index + i : index + width - 1 - i;
    value = (value << 8) | data_[at];
  }
  return value;
}

void ByteBuffer::write_at(std::size_t index, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    // Here i counts from the least significant byte, so the order test is the reverse of the one
    // in read_at. Writing 0x1234 big-endian puts 0x34 at index + 1 and then 0x12 at index.
    const std::size_t at = order_ == ByteOrder::little ? index + i : index + width - 1 - i;
    writable_[at] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::size_t ByteBuffer::take_for_read(std::size_t width) {
  // Comparing with remaining() instead of adding width to the position keeps a huge width from
  // wrapping round and passing.
  if (width > remaining()) {
    throw BufferUnderflowException("cannot read " + std::to_string(width) +
                                   " bytes: " + std::to_string(remaining()) +
                                   " remain before limit " + std::to_string(limit_));
  }
  const std::size_t at = position_;
  position_ += width;
  return at;
}

std::size_t ByteBuffer::take_for_write(std::size_t width) {
  check_writable();
  if (width > remaining()) {
    throw BufferOverflowException("cannot write " + std::to_string(width) +
                                  " bytes: " + std::to_string(remaining()) +
                                  " remain before limit " + std::to_string(limit_));
  }
  const std::size_t at = position_;
  position_ += width;
  return at;
}

void ByteBuffer::check_index(std::size_t index, std::size_t width) const {
  // The first test keeps limit_ - index from wrapping in the second. With limit 8, index 4 and
  // width 4 pass, while index 6 and width 4 fail because only 2 bytes are left.
  if (index >= limit_ || width > limit_ - index) {
    throw std::out_of_range("index " + std::to_string(index) + " with width " +
                            std::to_string(width) + " is outside limit " + std::to_string(limit_));
  }
}

void ByteBuffer::check_writable() const {
  if (read_only_) throw ReadOnlyBufferException("the byte buffer is read-only");
}

}  // namespace pacenet::timing
