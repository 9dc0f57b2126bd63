#pragma once
// ByteFieldReader: reads and writes the unsigned integer fields and texts of link payloads
// through a ByteBuffer, in the buffer's own byte order. Unsigned fields come back widened so they
// cannot be negative: 8 and 16 bits as std::int32_t, 32 bits as std::int64_t.
//
// Failures are those of ByteBuffer (underflow and overflow consume nothing; an index outside the
// limit throws std::out_of_range). Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "timing/bytes/byte_buffer.h"
#include "timing/bytes/charset.h"

namespace pacenet::timing {

class ByteFieldReader final {
 public:
  ByteFieldReader() = delete;

  static std::int32_t read_u8(ByteBuffer& buffer);
  static std::int32_t read_u8_at(const ByteBuffer& buffer, std::size_t index);
  static std::int32_t read_u16(ByteBuffer& buffer);
  static std::int32_t read_u16_at(const ByteBuffer& buffer, std::size_t index);
  static std::int64_t read_u32(ByteBuffer& buffer);
  static std::int64_t read_u32_at(const ByteBuffer& buffer, std::size_t index);
  static std::int64_t read_i64(ByteBuffer& buffer);

  // The next `length` bytes decoded with `charset` (malformed input replaced). A length of 0
  // gives "" and leaves the buffer alone. Throws std::invalid_argument for a negative length and
  // BufferUnderflowException when fewer than `length` bytes remain, both before consuming.
  static std::string read_fixed_string(ByteBuffer& buffer, std::int32_t length,
                                       const Charset& charset);
  // A signed 32-bit length L, then a text of L bytes as read_fixed_string reads it; L <= 0 gives
  // "" with only the length consumed. When the text underflows, the length is not consumed
  // either, so the field can be read again once more bytes are there.
  static std::string read_prefixed_string(ByteBuffer& buffer, const Charset& charset);

  // Write the low 8, 16 or 32 bits of `value`.
  static void write_u8(ByteBuffer& buffer, std::int32_t value);
  static void write_u8_at(ByteBuffer& buffer, std::size_t index, std::int32_t value);
  static void write_u16(ByteBuffer& buffer, std::int32_t value);
  static void write_u16_at(ByteBuffer& buffer, std::size_t index, std::int32_t value);
  static void write_u32(ByteBuffer& buffer, std::int64_t value);
  static void write_u32_at(ByteBuffer& buffer, std::size_t index, std::int64_t value);
};

}  // namespace pacenet::timing
