/*
 * Converts between numbers and big-endian bytes, and searches, compares and copies byte ranges.
 * Decoding goes through whole() or range(), which check the length before big_endian assembles an
 * unsigned value, and the public method then casts it to its own type. Encoding takes the reverse
 * path through to_big_endian. Searches end in one Knuth-Morris-Pratt scan, after
 * index_of_bytes_from has dealt with bad starts and empty input. Offsets are signed, so a negative
 * one can be reported instead of wrapping.
 */
#include "timing/bytes/byte_util.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

namespace pacenet::timing {
namespace {

using Bytes = ByteUtil::Bytes;

std::string text(std::int64_t value) { return std::to_string(value); }

void check_width(std::int64_t width, std::int64_t length) {
  if (length != width) {
    throw std::invalid_argument("expected " + text(width) + " bytes but got " + text(length));
  }
}

// REQUIRES: the width has been checked.
std::uint64_t big_endian(Bytes bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// Decodes a span that must be exactly `width` bytes long; a longer one is refused, not cut.
std::uint64_t whole(Bytes bytes, std::int64_t width) {
  check_width(width, static_cast<std::int64_t>(bytes.size()));
  return big_endian(bytes);
}

std::uint64_t range(Bytes bytes, std::int64_t offset, std::int64_t length, std::int64_t width) {
  ByteUtil::check_conversion_args(bytes, offset, length, width);
  // The check has made length equal to width, so taking `width` bytes covers the range the caller
  // named.
  return big_endian(
      bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(width)));
}

template <std::size_t N>
std::array<std::uint8_t, N> to_big_endian(std::uint64_t value) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    // The lowest byte goes last: with N = 4, 0x01020304 becomes 01 02 03 04.
    bytes[N - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return bytes;
}

// Knuth-Morris-Pratt scan of data[start..]. REQUIRES: pattern is not empty, start <= data.size().
std::int64_t kmp_search(Bytes data, std::size_t start, Bytes pattern) {
  const std::vector<std::size_t> failure = ByteUtil::kmp_failure_table(pattern);
  // The number of pattern bytes that match the data ending at the current byte. On a mismatch the
  // failure table shortens it, so i never moves back. Searching "aaab" for "aab", the third 'a'
  // cuts it from 2 to 1 and then matches again, and the 'b' completes the pattern at i = 3, giving
  // index 1.
  std::size_t matched = 0;
  for (std::size_t i = start; i < data.size(); ++i) {
    while (matched > 0 && data[i] != pattern[matched]) matched = failure[matched - 1];
    if (data[i] == pattern[matched]) ++matched;
    if (matched == pattern.size()) return static_cast<std::int64_t>(i + 1 - pattern.size());
  }
  return -1;
}

}  // namespace

void ByteUtil::check_range(std::int64_t array_length, std::int64_t offset, std::int64_t length) {
  if (offset < 0) throw std::invalid_argument("offset must not be negative: " + text(offset));
  if (length < 0) throw std::invalid_argument("length must not be negative: " + text(length));
  // Offset 0 is exempt so that an empty range of an empty array passes. Any other offset must
  // point at an existing byte, even when length is 0: offset 4 in an array of 4 is refused.
  if (offset != 0 && offset >= array_length) {
    throw std::invalid_argument("offset " + text(offset) + " is not below array length " +
                                text(array_length));
  }
  // Written as a subtraction because offset + length could overflow a signed 64-bit integer.
  if (offset > array_length - length) {
    // Both are non-negative, so their sum fits in 64 unsigned bits.
    const std::uint64_t end =
        static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length);
    throw std::invalid_argument("offset plus length " + std::to_string(end) +
                                " exceeds array length " + text(array_length));
  }
}

void ByteUtil::check_conversion_args(Bytes bytes, std::int64_t offset, std::int64_t length,
                                     std::int64_t expected_length) {
  // The range is checked before the width, so arguments that break both rules report the range.
  check_range(static_cast<std::int64_t>(bytes.size()), offset, length);
  check_width(expected_length, length);
}

// The signed and unsigned variants differ only in the final cast: byte FF gives -1 here and 255
// from to_u8.
std::int8_t ByteUtil::to_i8(Bytes bytes) { return static_cast<std::int8_t>(whole(bytes, 1)); }
std::int8_t ByteUtil::to_i8_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int8_t>(range(bytes, offset, length, 1));
}
std::int32_t ByteUtil::to_u8(Bytes bytes) { return static_cast<std::int32_t>(whole(bytes, 1)); }
std::int32_t ByteUtil::to_u8_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int32_t>(range(bytes, offset, length, 1));
}
std::int16_t ByteUtil::to_i16(Bytes bytes) { return static_cast<std::int16_t>(whole(bytes, 2)); }
std::int16_t ByteUtil::to_i16_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int16_t>(range(bytes, offset, length, 2));
}
// Returned in 32 bits so that FF FF stays 65535, where to_i16 gives -1.
std::int32_t ByteUtil::to_u16(Bytes bytes) { return static_cast<std::int32_t>(whole(bytes, 2)); }
std::int32_t ByteUtil::to_u16_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int32_t>(range(bytes, offset, length, 2));
}
std::int32_t ByteUtil::to_i32(Bytes bytes) { return static_cast<std::int32_t>(whole(bytes, 4)); }
std::int32_t ByteUtil::to_i32_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int32_t>(range(bytes, offset, length, 4));
}
// The 64-bit result holds the full unsigned range: FF FF FF FF gives 4294967295, where to_i32
// gives -1.
std::int64_t ByteUtil::to_u32(Bytes bytes) { return static_cast<std::int64_t>(whole(bytes, 4)); }
std::int64_t ByteUtil::to_u32_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int64_t>(range(bytes, offset, length, 4));
}
std::int64_t ByteUtil::to_i64(Bytes bytes) {
  // Passing the span's own size as the length lets the width check in range() refuse anything but
  // 8 bytes, including an empty span.
  return to_i64_range(bytes, 0, static_cast<std::int64_t>(bytes.size()));
}
std::int64_t ByteUtil::to_i64_range(Bytes bytes, std::int64_t offset, std::int64_t length) {
  return static_cast<std::int64_t>(range(bytes, offset, length, 8));
}
float ByteUtil::to_f32(Bytes bytes) {
  // The bits are reinterpreted, not converted as a number: 3F 80 00 00 gives 1.0f.
  return std::bit_cast<float>(static_cast<std::uint32_t>(whole(bytes, 4)));
}
double ByteUtil::to_f64(Bytes bytes) { return std::bit_cast<double>(whole(bytes, 8)); }

std::array<std::uint8_t, 1> ByteUtil::i8_to_bytes(std::int8_t value) {
  return {static_cast<std::uint8_t>(value)};
}
std::array<std::uint8_t, 2> ByteUtil::i16_to_bytes(std::int16_t value) {
  // The cast to unsigned keeps the two's complement bits, so -2 is written as FF FE.
  return to_big_endian<2>(static_cast<std::uint16_t>(value));
}
std::array<std::uint8_t, 4> ByteUtil::int_to_bytes_be(std::int32_t value) {
  return to_big_endian<4>(static_cast<std::uint32_t>(value));
}
std::array<std::uint8_t, 4> ByteUtil::int_to_bytes_ordered(std::int32_t value, ByteOrder order) {
  std::array<std::uint8_t, 4> bytes = int_to_bytes_be(value);
  // The bytes are big-endian at this point, so reversing them gives little-endian order.
  if (order == ByteOrder::little) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}
std::array<std::uint8_t, 8> ByteUtil::i64_to_bytes(std::int64_t value) {
  return to_big_endian<8>(static_cast<std::uint64_t>(value));
}
std::array<std::uint8_t, 4> ByteUtil::f32_to_bytes(float value) {
  return to_big_endian<4>(std::bit_cast<std::uint32_t>(value));
}
std::array<std::uint8_t, 8> ByteUtil::f64_to_bytes(double value) {
  return to_big_endian<8>(std::bit_cast<std::uint64_t>(value));
}

// Entry j is the length of the longest proper prefix of pattern[0..j] that is also its suffix;
// "abab" gives 0, 0, 1, 2. An empty pattern gives an empty table.
std::vector<std::size_t> ByteUtil::kmp_failure_table(Bytes pattern) {
  std::vector<std::size_t> failure(pattern.size(), 0);
  std::size_t length = 0;  // of the current border
  // Starts at 1 because a single byte has no proper border. For "aabaaa" at j = 5 the border of 2
  // cannot grow, as 'a' is not 'b'; it falls back to failure[1] = 1, grows from there, and the
  // entry is 2.
  for (std::size_t j = 1; j < pattern.size(); ++j) {
    while (length > 0 && pattern[j] != pattern[length]) length = failure[length - 1];
    if (pattern[j] == pattern[length]) ++length;
    failure[j] = length;
  }
  return failure;
}

std::int64_t ByteUtil::index_of_bytes(Bytes data, Bytes pattern) {
  return index_of_bytes_from(data, 0, pattern);
}

std::int64_t ByteUtil::index_of_bytes_from(Bytes data, std::int64_t start, Bytes pattern) {
  if (start < 0) throw std::out_of_range("search start " + text(start) + " is negative");
  // Tested before the pattern, so empty data or a start at or past the end gives -1 even for an
  // empty pattern.
  if (data.empty() || start >= static_cast<std::int64_t>(data.size())) return -1;
  // kmp_search reads pattern[0] straight away and needs at least one byte there.
  if (pattern.empty()) throw std::out_of_range("the search pattern is empty");
  return kmp_search(data, static_cast<std::size_t>(start), pattern);
}

// Inherits the search's treatment of an empty pattern: it throws, unless the data is empty too,
// which gives false.
bool ByteUtil::contains_bytes(Bytes data, Bytes pattern) {
  return index_of_bytes(data, pattern) >= 0;
}

bool ByteUtil::bytes_equal(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

bool ByteUtil::starts_with(Bytes data, Bytes prefix) { return starts_with_at(data, 0, prefix); }

bool ByteUtil::starts_with_at(Bytes data, std::int64_t offset, Bytes prefix) {
  if (offset < 0) throw std::out_of_range("offset " + text(offset) + " is negative");
  const auto size = static_cast<std::int64_t>(data.size());
  // The first test keeps size - offset from going negative, and together they keep the subspan
  // below inside the data. An empty prefix matches at any offset up to and including the end.
  if (offset > size || size - offset < static_cast<std::int64_t>(prefix.size())) return false;
  return std::ranges::equal(data.subspan(static_cast<std::size_t>(offset), prefix.size()), prefix);
}

void ByteUtil::put_bytes(std::span<std::uint8_t> destination, std::int64_t offset, Bytes source) {
  // The whole source must fit before anything is copied, so a failed call leaves the destination
  // unchanged.
  check_range(static_cast<std::int64_t>(destination.size()), offset,
              static_cast<std::int64_t>(source.size()));
  std::ranges::copy(source, destination.begin() + offset);
}

std::vector<std::uint8_t> ByteUtil::reverse_bytes(Bytes bytes) {
  // Builds a new vector by walking the input backwards; the input itself is not modified.
  return {bytes.rbegin(), bytes.rend()};
}

}  // namespace pacenet::timing
