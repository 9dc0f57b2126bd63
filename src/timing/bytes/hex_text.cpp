#include "timing/bytes/hex_text.h"

#include <stdexcept>

namespace pacenet::timing {
namespace {

template <typename T>
void append_full_width(std::string& out, T value) {
  for (int shift = static_cast<int>(sizeof(T)) * 8 - 4; shift >= 0; shift -= 4) {
    out += HexText::kDigits[(value >> shift) & 0xF];
  }
}

}  // namespace

void HexText::append_hex_u8(std::string& out, std::uint8_t value) { append_full_width(out, value); }
void HexText::append_hex_u16(std::string& out, std::uint16_t value) {
  append_full_width(out, value);
}
void HexText::append_hex_u32(std::string& out, std::uint32_t value) {
  append_full_width(out, value);
}
void HexText::append_hex_u64(std::string& out, std::uint64_t value) {
  append_full_width(out, value);
}

void HexText::append_hex_bytes(std::string& out, Bytes bytes) {
  out.reserve(out.size() + 2 * bytes.size());
  for (std::uint8_t byte : bytes) append_hex_u8(out, byte);
}

void HexText::append_hex_range(std::string& out, Bytes bytes, std::int64_t offset,
                               std::int64_t length) {
  check_hex_range(offset, length, static_cast<std::int64_t>(bytes.size()));
  append_hex_bytes(
      out, bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
}

std::string HexText::to_hex_u8(std::uint8_t value) {
  std::string out;
  append_hex_u8(out, value);
  return out;
}
std::string HexText::to_hex_u16(std::uint16_t value) {
  std::string out;
  append_hex_u16(out, value);
  return out;
}
std::string HexText::to_hex_u32(std::uint32_t value) {
  std::string out;
  append_hex_u32(out, value);
  return out;
}
std::string HexText::to_hex_u64(std::uint64_t value) {
  std::string out;
  append_hex_u64(out, value);
  return out;
}

std::string HexText::to_hex_bytes(Bytes bytes) {
  std::string out;
  append_hex_bytes(out, bytes);
  return out;
}

std::string HexText::to_hex_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  std::string out;
  append_hex_range(out, bytes, offset, length);
  return out;
}

std::int32_t HexText::hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw std::invalid_argument(std::string("character '") + c + "' is not a hexadecimal digit");
}

std::vector<std::uint8_t> HexText::hex_decode(std::string_view text) {
  return hex_decode_range(text, 0, static_cast<std::int64_t>(text.size()));
}

std::vector<std::uint8_t> HexText::hex_decode_range(std::string_view text, std::int64_t offset,
                                                    std::int64_t length) {
  check_hex_range(offset, length, static_cast<std::int64_t>(text.size()));
  if (length % 2 != 0) {
    throw std::invalid_argument("hexadecimal text needs an even number of characters [" +
                                std::to_string(length) + "]");
  }
  const std::string_view digits =
      text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  std::vector<std::uint8_t> bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(hex_digit_value(digits[2 * i]) * 16 +
                                         hex_digit_value(digits[2 * i + 1]));
  }
  return bytes;
}

void HexText::check_hex_range(std::int64_t offset, std::int64_t length, std::int64_t array_length) {
  if (offset < 0)
    throw std::invalid_argument("offset must not be negative: " + std::to_string(offset));
  if (length < 0)
    throw std::invalid_argument("length must not be negative: " + std::to_string(length));
  if (offset > array_length || length > array_length - offset) {
    throw std::out_of_range("range of " + std::to_string(length) + " at offset " +
                            std::to_string(offset) + " is beyond length " +
                            std::to_string(array_length));
  }
}

}  // namespace pacenet::timing
