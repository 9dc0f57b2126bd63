#include "timing/payload_reader.h"

#include <bit>
#include <string>

namespace pacenet::timing {

PayloadReader::PayloadReader(std::span<const std::uint8_t> bytes, std::uint8_t frame_type,
                             std::size_t base_offset, const Charset& charset)
    : buffer_(ByteBuffer::wrap_read_only(bytes)),
      frame_type_(frame_type),
      base_offset_(base_offset),
      charset_(charset) {
  buffer_.set_order(ByteOrder::little);
}

std::int8_t PayloadReader::read_i8() { return static_cast<std::int8_t>(read_u8()); }

std::uint8_t PayloadReader::read_u8() {
  require(1, "uint8");
  return buffer_.get_u8();
}

std::int16_t PayloadReader::read_i16() { return static_cast<std::int16_t>(read_u16()); }

std::uint16_t PayloadReader::read_u16() {
  require(2, "int16");
  return buffer_.get_u16();
}

std::int32_t PayloadReader::read_i32() {
  require(4, "int32");
  return static_cast<std::int32_t>(buffer_.get_u32());
}

std::int64_t PayloadReader::read_u32() {
  require(4, "uint32");
  return static_cast<std::int64_t>(buffer_.get_u32());
}

std::int64_t PayloadReader::read_i64() {
  require(8, "int64");
  return static_cast<std::int64_t>(buffer_.get_u64());
}

double PayloadReader::read_f64() {
  require(8, "float64");
  return std::bit_cast<double>(buffer_.get_u64());
}

std::optional<std::int64_t> PayloadReader::read_optional_i64() {
  const std::int64_t value = read_i64();
  if (value == kNoTime) return std::nullopt;
  return value;
}

std::string PayloadReader::read_text() { return read_text_bytes(read_text_length()); }

void PayloadReader::skip_text() {
  const std::int32_t length = read_text_length();
  if (length > 0) buffer_.skip(static_cast<std::size_t>(length));
}

std::int32_t PayloadReader::read_text_length() {
  require(4, "text length");
  const std::size_t start = position();
  const auto length = static_cast<std::int32_t>(buffer_.get_u32());
  if (length > 0 && static_cast<std::size_t>(length) > remaining()) {
    buffer_.set_position(start);
    fail(FrameFault::kShortPayload, "text of " + std::to_string(length) + " bytes, " +
                                        std::to_string(remaining() - 4) + " remain");
  }
  return length;
}

std::string PayloadReader::read_text_bytes(std::int64_t length) {
  if (length <= 0) return {};
  const auto size = static_cast<std::uint64_t>(length);
  if (size > remaining()) {
    fail(FrameFault::kShortPayload,
         "text of " + std::to_string(size) + " bytes, " + std::to_string(remaining()) + " remain");
  }
  std::string text = charset_.decode(buffer_.remaining_bytes().first(size));
  buffer_.skip(size);
  return text;
}

void PayloadReader::skip(std::size_t count) {
  require(count, "skipped bytes");
  buffer_.skip(count);
}

std::span<const std::uint8_t> PayloadReader::read_bytes(std::size_t count) {
  require(count, "bytes");
  const auto bytes = buffer_.remaining_bytes().first(count);
  buffer_.skip(count);
  return bytes;
}

std::size_t PayloadReader::read_count(std::size_t min_element_size) {
  const std::size_t start = position();
  const std::int32_t count = read_i32();
  if (count <= 0) return 0;
  const auto need = static_cast<std::uint64_t>(count) * min_element_size;
  if (need > remaining()) {
    buffer_.set_position(start);
    fail(FrameFault::kBadCount, "count " + std::to_string(count) + " needs at least " +
                                    std::to_string(need) + " bytes, " +
                                    std::to_string(remaining() - 4) + " remain");
  }
  return static_cast<std::size_t>(count);
}

void PayloadReader::fail(FrameFault fault, const std::string& detail) const {
  throw FrameFormatException(frame_type_, fault, frame_offset(), detail);
}

void PayloadReader::require(std::size_t width, const char* what) const {
  if (width > remaining()) {
    fail(FrameFault::kShortPayload, std::string(what) + " needs " + std::to_string(width) +
                                        " bytes, " + std::to_string(remaining()) + " remain");
  }
}

}  // namespace pacenet::timing
