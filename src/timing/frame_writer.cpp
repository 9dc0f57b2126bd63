#include "timing/frame_writer.h"

#include <cstring>
#include <limits>

#include "timing/byte_util.h"

namespace pacenet::timing {

std::uint8_t* FrameWriter::take(std::size_t count) {
  if (count > out_.size() - position_) throw std::logic_error("field beyond the frame's size");
  std::uint8_t* at = out_.data() + position_;
  position_ += count;
  return at;
}

FrameWriter& FrameWriter::u8(std::uint8_t value) {
  *take(1) = value;
  return *this;
}

FrameWriter& FrameWriter::u16(std::uint16_t value) {
  std::uint8_t* at = take(2);
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

FrameWriter& FrameWriter::i32(std::int32_t value) {
  const auto le = ByteUtil::int_to_bytes_ordered(value, ByteOrder::little);
  std::memcpy(take(le.size()), le.data(), le.size());
  return *this;
}

FrameWriter& FrameWriter::i64(std::int64_t value) {
  std::uint8_t* at = take(8);
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return *this;
}

FrameWriter& FrameWriter::bytes(std::span<const std::uint8_t> value) {
  if (!value.empty()) std::memcpy(take(value.size()), value.data(), value.size());
  return *this;
}

FrameWriter& FrameWriter::skip(std::size_t count) {
  take(count);
  return *this;
}

FrameWriter& FrameWriter::ascii(const AsciiTextForm& form, std::string_view value) {
  form.write(value, take(form.size(value)));
  return *this;
}

FrameWriter& FrameWriter::ascii_text(const AsciiTextForm& form, std::string_view value) {
  i32(static_cast<std::int32_t>(form.size(value)));
  return ascii(form, value);
}

FrameWriter& FrameWriter::text(std::span<const std::uint8_t> encoded) {
  // The messages refuse longer texts when they are built.
  if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::logic_error("text longer than its length field");
  }
  i32(static_cast<std::int32_t>(encoded.size()));
  return bytes(encoded);
}

}  // namespace pacenet::timing
