#pragma once
// ByteBuffer: a cursor over bytes that it does not own, for reading and writing the fields of
// link frames. It keeps a position, a limit and a byte order (big-endian unless set otherwise).
// Position-based operations consume bytes and advance the position; index-based operations work
// at an absolute index and leave the position alone.
//
// Failures never change the buffer: a read past the limit throws BufferUnderflowException and a
// write past it BufferOverflowException, both before a byte is consumed; an index-based access
// outside [0, limit) throws std::out_of_range; any write to a read-only buffer throws
// ReadOnlyBufferException.
//
// Thread-safety: one thread at a time. The bytes must outlive the buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace pacenet::timing {

enum class ByteOrder { big, little };

class BufferUnderflowException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BufferOverflowException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReadOnlyBufferException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ByteBuffer {
 public:
  // A writable buffer over `bytes`: position 0, limit = capacity = bytes.size(), big-endian.
  static ByteBuffer wrap(std::span<std::uint8_t> bytes);
  // As wrap(), but every write throws ReadOnlyBufferException.
  static ByteBuffer wrap_read_only(std::span<const std::uint8_t> bytes);

  std::size_t capacity() const { return capacity_; }
  std::size_t position() const { return position_; }
  std::size_t limit() const { return limit_; }
  std::size_t remaining() const { return limit_ - position_; }
  bool has_remaining() const { return position_ < limit_; }
  bool is_read_only() const { return read_only_; }
  ByteOrder order() const { return order_; }

  void set_order(ByteOrder order) { order_ = order; }
  // Throws std::invalid_argument when `position` is above the limit.
  void set_position(std::size_t position);
  // Throws std::invalid_argument when `limit` is above the capacity; a position above the new
  // limit is moved down to it.
  void set_limit(std::size_t limit);
  // Limit = capacity, position = 0: ready to write from the start.
  void clear();
  // Limit = position, position = 0: ready to read what was written.
  void flip();
  // Position = 0.
  void rewind();
  // Advances the position by `count` bytes; BufferUnderflowException when fewer remain.
  void skip(std::size_t count);

  // The bytes between position and limit, without consuming them.
  std::span<const std::uint8_t> remaining_bytes() const;

  // Reads in the buffer's byte order; the position-based forms throw BufferUnderflowException,
  // the index-based forms std::out_of_range.
  std::uint8_t get_u8();
  std::uint8_t get_u8(std::size_t index) const;
  std::uint16_t get_u16();
  std::uint16_t get_u16(std::size_t index) const;
  std::uint32_t get_u32();
  std::uint32_t get_u32(std::size_t index) const;
  std::uint64_t get_u64();
  std::uint64_t get_u64(std::size_t index) const;
  // Fills `destination` from the position.
  void get_bytes(std::span<std::uint8_t> destination);

  // Writes in the buffer's byte order; the position-based forms throw BufferOverflowException,
  // the index-based forms std::out_of_range.
  void put_u8(std::uint8_t value);
  void put_u8(std::size_t index, std::uint8_t value);
  void put_u16(std::uint16_t value);
  void put_u16(std::size_t index, std::uint16_t value);
  void put_u32(std::uint32_t value);
  void put_u32(std::size_t index, std::uint32_t value);
  void put_u64(std::uint64_t value);
  void put_u64(std::size_t index, std::uint64_t value);
  // Copies all of `source` to the position.
  void put_bytes(std::span<const std::uint8_t> source);

 private:
  ByteBuffer(const std::uint8_t* data, std::uint8_t* writable, std::size_t capacity,
             bool read_only);

  std::uint64_t read_at(std::size_t index, std::size_t width) const;
  void write_at(std::size_t index, std::size_t width, std::uint64_t value);
  std::size_t take_for_read(std::size_t width);
  std::size_t take_for_write(std::size_t width);
  void check_index(std::size_t index, std::size_t width) const;
  void check_writable() const;

  const std::uint8_t* data_;
  std::uint8_t* writable_;  // the same bytes as data_, or nullptr when read-only
  bool read_only_;
  std::size_t capacity_;
  std::size_t limit_;
  std::size_t position_ = 0;
  ByteOrder order_ = ByteOrder::big;
};

}  // namespace pacenet::timing
