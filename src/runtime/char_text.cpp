#include "runtime/char_text.h"

#include <stdexcept>
#include <string>

namespace pacenet::runtime {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length in bytes of the character that starts at `at`: the length of a well-formed UTF-8
// sequence, or 1 for a byte that does not start one. REQUIRES: at < text.size().
std::size_t char_size_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t size = 0;
  // Bounds of the second byte; they exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (text.size() - at < size) return 1;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 1;
  for (std::size_t i = 2; i < size; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return 1;
  }
  return size;
}

}  // namespace

std::size_t char_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += char_size_at(text, at)) ++count;
  return count;
}

std::size_t char_offset(std::string_view text, std::size_t pos) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < pos && at < text.size(); ++i) at += char_size_at(text, at);
  return at;
}

std::string_view char_substr(std::string_view text, std::size_t pos, std::size_t count) {
  std::size_t begin = 0;
  std::size_t i = 0;
  for (; i < pos && begin < text.size(); ++i) begin += char_size_at(text, begin);
  if (i < pos) {
    throw std::out_of_range("character position " + std::to_string(pos) +
                            " is beyond text length " + std::to_string(i));
  }
  std::size_t end = begin;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end += char_size_at(text, end);
  return text.substr(begin, end - begin);
}

std::strong_ordering char_compare(std::string_view a, std::string_view b) {
  // std::string_view compares as unsigned char, which is code-point order for UTF-8.
  const int result = a.compare(b);
  if (result < 0) return std::strong_ordering::less;
  if (result > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace pacenet::runtime
