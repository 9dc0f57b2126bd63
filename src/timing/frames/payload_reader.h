#pragma once
// PayloadReader: reads the fields of one frame payload (or of a row image inside one) in the
// conventions every layout uses: little-endian integers, float64 as IEEE 754, texts as an int32
// length followed by that many bytes in the codec charset (a length of 0 or less is the empty
// text), fixed skips, and int32 counts. It reads only the view it was given, so a short layout
// can never run into the next frame.
//
// Every failure is a FrameFormatException naming the frame type and the offset from the first
// header byte (`base_offset` plus the position reached), thrown before anything is consumed:
// kShortPayload when a field runs past the end, kBadCount when a count cannot fit. Lengths and
// counts from the wire are checked in 64-bit arithmetic against what remains before anything is
// allocated for them.
//
// Thread-safety: one thread at a time. The bytes and the charset must outlive the reader.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "timing/bytes/charset.h"
#include "timing/frames/frame_format_exception.h"

namespace pacenet::timing {

class PayloadReader {
 public:
  // The int64 that stands for "no time" (and "no value") in the layouts that say so.
  static constexpr std::int64_t kNoTime = 0x7FFFFFFFFFFFFFFF;

  PayloadReader(std::span<const std::uint8_t> bytes, std::uint8_t frame_type,
                std::size_t base_offset, const Charset& charset)
      : bytes_(bytes), frame_type_(frame_type), base_offset_(base_offset), charset_(charset) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  // Offset from the first header byte of the frame of the next byte to read.
  std::size_t frame_offset() const { return base_offset_ + position(); }

  // The fixed-width fields are read inline: every frame is made of them.
  std::int8_t read_i8() { return static_cast<std::int8_t>(load<std::uint8_t>("uint8")); }
  std::uint8_t read_u8() { return load<std::uint8_t>("uint8"); }
  std::int16_t read_i16() { return static_cast<std::int16_t>(load<std::uint16_t>("int16")); }
  std::uint16_t read_u16() { return load<std::uint16_t>("int16"); }
  std::int32_t read_i32() { return static_cast<std::int32_t>(load<std::uint32_t>("int32")); }
  // Unsigned 32-bit, held as 64-bit so it cannot be negative.
  std::int64_t read_u32() { return static_cast<std::int64_t>(load<std::uint32_t>("uint32")); }
  std::int64_t read_i64() { return static_cast<std::int64_t>(load<std::uint64_t>("int64")); }
  double read_f64() { return std::bit_cast<double>(load<std::uint64_t>("float64")); }
  // An int64; none when it is kNoTime.
  std::optional<std::int64_t> read_optional_i64() {
    const std::int64_t value = read_i64();
    if (value == kNoTime) return std::nullopt;
    return value;
  }

  // An int32 length N and N text bytes; N <= 0 gives "".
  std::string read_text();
  // As read_text(), into `text` (replacing what it held), to fill a field in place.
  void read_text_to(std::string& text);
  // `length` text bytes whose length was read earlier; `length` <= 0 gives "".
  std::string read_text_bytes(std::int64_t length);
  // Steps over a text as read_text() reads it, without decoding it.
  void skip_text();
  void skip(std::size_t count) {
    require(count, "skipped bytes");
    position_ += count;
  }
  // The next `count` bytes as a view (valid as long as the underlying bytes).
  std::span<const std::uint8_t> read_bytes(std::size_t count);

  // An int32 count of elements of at least `min_element_size` bytes each; a count of 0 or less
  // gives 0. kBadCount when count x min_element_size exceeds what remains.
  std::size_t read_count(std::size_t min_element_size) {
    const std::int32_t count = read_i32();
    if (count <= 0) return 0;
    if (static_cast<std::uint64_t>(count) * min_element_size > remaining()) [[unlikely]] {
      bad_count(count, min_element_size);
    }
    return static_cast<std::size_t>(count);
  }

  [[noreturn]] void fail(FrameFault fault, const std::string& detail) const;

 private:
  void require(std::size_t width, const char* what) const {
    if (width > remaining()) [[unlikely]]
      short_of(width, what);
  }
  [[noreturn]] void short_of(std::size_t width, const char* what) const;
  // Steps back over the count just read and fails.
  [[noreturn]] void bad_count(std::int32_t count, std::size_t min_element_size);
  // Steps back over the text length just read and fails.
  [[noreturn]] void short_text(std::int32_t length);
  // The next little-endian field of type T.
  template <class T>
  T load(const char* what) {
    require(sizeof(T), what);
    const std::uint8_t* p = bytes_.data() + position_;
    position_ += sizeof(T);
    if constexpr (std::endian::native == std::endian::little) {
      T value;  // one load: the byte loop below is not always folded into one
      std::memcpy(&value, p, sizeof(T));
      return value;
    } else {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{p[i]} << (8 * i);
      return static_cast<T>(value);
    }
  }
  // An int32 text length whose bytes are all there (a length <= 0 is returned as it is).
  std::int32_t read_text_length() {
    const auto length = static_cast<std::int32_t>(load<std::uint32_t>("text length"));
    if (length > 0 && static_cast<std::size_t>(length) > remaining()) [[unlikely]] {
      short_text(length);
    }
    return length;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::uint8_t frame_type_;
  std::size_t base_offset_;
  const Charset& charset_;
};

}  // namespace pacenet::timing
