#pragma once
// DigitPairText: decimal digit texts packed two digits to a byte, low half-byte first, with 0xF
// filling the high half-byte of a last, half-used byte (the digits 12345 are 0x21 0x43 0xF5).
// Also lower-case hexadecimal with a separator and zero padding in front.
//
// Stateless; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::timing {

class DigitPairText final {
 public:
  DigitPairText() = delete;

  using Bytes = std::span<const std::uint8_t>;

  // The digit text of bytes [offset, offset + length), range-checked as HexText ranges are.
  static std::string digits_from_pairs(Bytes bytes, std::int64_t offset, std::int64_t length);
  // Exactly `byte_count` bytes packed from `digits` (an odd count gets the "F" filler); bytes
  // after the last pair stay 0. Throws std::invalid_argument for a negative count or a character
  // that is no hexadecimal digit, and std::out_of_range when the digits need more bytes.
  static std::vector<std::uint8_t> pairs_from_digits(std::string_view digits,
                                                     std::int32_t byte_count);

  static std::vector<std::uint8_t> hex_decode(std::string_view text);
  // A signed byte's value read as unsigned, 0..255.
  static std::int32_t unsigned_byte_value(std::int8_t byte);
  static std::string to_hex_u8(std::uint8_t byte);
  static std::string to_hex_bytes(Bytes bytes);
  // Two lower-case digits per byte, each pair followed by `separator` (so a non-empty result
  // ends with it).
  static std::string hex_with_separator(Bytes bytes, char separator);
  // `text` with "0" put in front up to `width` characters; unchanged when already as wide.
  static std::string left_pad_zeros(std::string_view text, std::int32_t width);
};

}  // namespace pacenet::timing
