/*
 * Translates between ByteBuffer's unsigned fields and the wider signed integers its callers use,
 * and decodes texts of a given or prefixed length. The integer methods forward to the matching
 * buffer call, so bounds, byte order and position are handled there. The prefixed text reads its
 * length and hands over to read_fixed_string, undoing the length read if the text is cut short.
 */
#include "timing/bytes/byte_field_reader.h"

#include <stdexcept>

namespace pacenet::timing {

std::int32_t ByteFieldReader::read_u8(ByteBuffer& buffer) { return buffer.get_u8(); }

std::int32_t ByteFieldReader::read_u8_at(const ByteBuffer& buffer, std::size_t index) {
  return buffer.get_u8(index);
}

std::int32_t ByteFieldReader::read_u16(ByteBuffer& buffer) { return buffer.get_u16(); }

std::int32_t ByteFieldReader::read_u16_at(const ByteBuffer& buffer, std::size_t index) {
  return buffer.get_u16(index);
}

std::int64_t ByteFieldReader::read_u32(ByteBuffer& buffer) { return buffer.get_u32(); }

std::int64_t ByteFieldReader::read_u32_at(const ByteBuffer& buffer, std::size_t index) {
  return buffer.get_u32(index);
}

std::int64_t ByteFieldReader::read_i64(ByteBuffer& buffer) {
  // All 64 bits are kept, so unlike the narrower fields a value with its top bit set comes back
  // negative.
  return static_cast<std::int64_t>(buffer.get_u64());
}

std::string ByteFieldReader::read_fixed_string(ByteBuffer& buffer, std::int32_t length,
                                               const Charset& charset) {
  if (length < 0) {
    throw std::invalid_argument("text length " + std::to_string(length) + " is negative");
  }
  if (length == 0) return {};
  // The sign was checked above; a negative length would turn into a huge size here.
  const auto size = static_cast<std::size_t>(length);
  // Decoded in place: a huge length from the wire fails here without allocating anything.
  if (size > buffer.remaining()) buffer.skip(size);  // throws BufferUnderflowException
  // The bytes are consumed only after decoding, so an exception from decode leaves the position
  // where it was.
  std::string text = charset.decode(buffer.remaining_bytes().first(size));
  buffer.skip(size);
  return text;
}

std::string ByteFieldReader::read_prefixed_string(ByteBuffer& buffer, const Charset& charset) {
  const std::size_t start = buffer.position();
  // Reading the prefix as signed turns FF FF FF FF into -1, which counts as an empty text below.
  const auto length = static_cast<std::int32_t>(buffer.get_u32());
  if (length <= 0) return {};
  try {
    return read_fixed_string(buffer, length, charset);
  } catch (const BufferUnderflowException&) {
    // With the prefix at position 10, a length of 20 and 5 bytes after it, the position goes from
    // 14 back to 10.
    buffer.set_position(start);
    throw;
  }
}

void ByteFieldReader::write_u8(ByteBuffer& buffer, std::int32_t value) {
  // The cast keeps the low 8 bits: 256 is written as 0 and -1 as 0xFF.
  buffer.put_u8(static_cast<std::uint8_t>(value));
}

void ByteFieldReader::write_u8_at(ByteBuffer& buffer, std::size_t index, std::int32_t value) {
  buffer.put_u8(index, static_cast<std::uint8_t>(value));
}

void ByteFieldReader::write_u16(ByteBuffer& buffer, std::int32_t value) {
  buffer.put_u16(static_cast<std::uint16_t>(value));
}

void ByteFieldReader::write_u16_at(ByteBuffer& buffer, std::size_t index, std::int32_t value) {
  buffer.put_u16(index, static_cast<std::uint16_t>(value));
}

void ByteFieldReader::write_u32(ByteBuffer& buffer, std::int64_t value) {
  buffer.put_u32(static_cast<std::uint32_t>(value));
}

void ByteFieldReader::write_u32_at(ByteBuffer& buffer, std::size_t index, std::int64_t value) {
  buffer.put_u32(index, static_cast<std::uint32_t>(value));
}

}  // namespace pacenet::timing
