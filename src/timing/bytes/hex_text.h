#pragma once
// HexText: bytes and numbers as upper-case hexadecimal text without separators, and back. A byte
// is its high half-byte's digit, then its low half-byte's; a wider value is written from its most
// significant half-byte down at full width (leading zeros kept).
//
// Range arguments are signed so a negative value is reported, not wrapped. Range checks, in this
// order: a negative offset, then a negative length (std::invalid_argument), then offset + length
// beyond the array or text (std::out_of_range).
//
// Stateless; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::timing {

class HexText final {
 public:
  HexText() = delete;

  static constexpr std::string_view kDigits = "0123456789ABCDEF";

  using Bytes = std::span<const std::uint8_t>;

  // Append 2, 4, 8 or 16 characters to `out`.
  static void append_hex_u8(std::string& out, std::uint8_t value);
  static void append_hex_u16(std::string& out, std::uint16_t value);
  static void append_hex_u32(std::string& out, std::uint32_t value);
  static void append_hex_u64(std::string& out, std::uint64_t value);
  // Two characters per byte.
  static void append_hex_bytes(std::string& out, Bytes bytes);
  static void append_hex_range(std::string& out, Bytes bytes, std::int64_t offset,
                               std::int64_t length);

  static std::string to_hex_u8(std::uint8_t value);
  static std::string to_hex_u16(std::uint16_t value);
  static std::string to_hex_u32(std::uint32_t value);
  static std::string to_hex_u64(std::uint64_t value);
  static std::string to_hex_bytes(Bytes bytes);
  static std::string to_hex_range(Bytes bytes, std::int64_t offset, std::int64_t length);

  // 0..15 for 0-9, A-F and a-f; std::invalid_argument naming the character otherwise.
  static std::int32_t hex_digit_value(char c);
  // One byte per two characters (either case). An odd number of characters or a character that
  // is no hexadecimal digit throws std::invalid_argument.
  static std::vector<std::uint8_t> hex_decode(std::string_view text);
  static std::vector<std::uint8_t> hex_decode_range(std::string_view text, std::int64_t offset,
                                                    std::int64_t length);

  static void check_hex_range(std::int64_t offset, std::int64_t length, std::int64_t array_length);
};

}  // namespace pacenet::timing
