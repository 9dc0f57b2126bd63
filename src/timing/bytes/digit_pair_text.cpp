#include "timing/bytes/digit_pair_text.h"

#include <stdexcept>

#include "runtime/char_text.h"
#include "timing/bytes/hex_text.h"

namespace pacenet::timing {

std::string DigitPairText::digits_from_pairs(Bytes bytes, std::int64_t offset,
                                             std::int64_t length) {
  HexText::check_hex_range(offset, length, static_cast<std::int64_t>(bytes.size()));
  std::string digits;
  digits.reserve(2 * static_cast<std::size_t>(length));
  for (std::uint8_t byte :
       bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length))) {
    const std::string pair = HexText::to_hex_u8(byte);
    digits += pair[1];
    if (pair[0] != 'F') digits += pair[0];  // the filler of a half-used byte
  }
  return digits;
}

std::vector<std::uint8_t> DigitPairText::pairs_from_digits(std::string_view digits,
                                                           std::int32_t byte_count) {
  if (byte_count < 0) {
    throw std::invalid_argument("byte count " + std::to_string(byte_count) + " is negative");
  }
  const std::size_t needed = (digits.size() + 1) / 2;
  if (needed > static_cast<std::size_t>(byte_count)) {
    throw std::out_of_range(std::to_string(digits.size()) + " digits need " +
                            std::to_string(needed) + " bytes, more than " +
                            std::to_string(byte_count));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(byte_count), 0);
  for (std::size_t i = 0; i < needed; ++i) {
    const char low = digits[2 * i];
    const char high = 2 * i + 1 < digits.size() ? digits[2 * i + 1] : 'F';
    bytes[i] = static_cast<std::uint8_t>(HexText::hex_digit_value(high) * 16 +
                                         HexText::hex_digit_value(low));
  }
  return bytes;
}

std::vector<std::uint8_t> DigitPairText::hex_decode(std::string_view text) {
  return HexText::hex_decode(text);
}

std::int32_t DigitPairText::unsigned_byte_value(std::int8_t byte) {
  return byte < 0 ? byte + 256 : byte;
}

std::string DigitPairText::to_hex_u8(std::uint8_t byte) { return HexText::to_hex_u8(byte); }

std::string DigitPairText::to_hex_bytes(Bytes bytes) { return HexText::to_hex_bytes(bytes); }

std::string DigitPairText::hex_with_separator(Bytes bytes, char separator) {
  static constexpr std::string_view kLowerDigits = "0123456789abcdef";
  std::string text;
  text.reserve(3 * bytes.size());
  for (std::uint8_t byte : bytes) {
    text += kLowerDigits[byte >> 4];
    text += kLowerDigits[byte & 0xF];
    text += separator;
  }
  return text;
}

std::string DigitPairText::left_pad_zeros(std::string_view text, std::int32_t width) {
  const std::size_t length = runtime::char_length(text);
  std::string padded;
  if (width > 0 && static_cast<std::size_t>(width) > length) {
    padded.assign(static_cast<std::size_t>(width) - length, '0');
  }
  padded += text;
  return padded;
}

}  // namespace pacenet::timing
