#pragma once
// ByteUtil: conversions between bytes and numbers (big-endian, most significant byte first,
// except int_to_bytes_ordered), pattern search, comparison and copying of byte ranges. The
// search works on views, so a frame parser can search the bytes it has accumulated in place.
//
// Range arguments are signed so that a negative offset or length from a computed field is
// reported rather than wrapped. The range form of a conversion checks, in this order, each
// failing with std::invalid_argument: the offset is negative; the length is negative; the offset
// is neither 0 nor below the array length; offset + length exceeds the array length; the length
// differs from the conversion's width. The whole-array forms check only the width.
//
// Floating-point values travel as their raw IEEE 754 bit patterns (a NaN keeps its payload).
// Stateless; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "timing/bytes/byte_buffer.h"

namespace pacenet::timing {

class ByteUtil final {
 public:
  ByteUtil() = delete;

  using Bytes = std::span<const std::uint8_t>;

  static std::int8_t to_i8(Bytes bytes);
  static std::int8_t to_i8_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static std::int32_t to_u8(Bytes bytes);
  static std::int32_t to_u8_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static std::int16_t to_i16(Bytes bytes);
  static std::int16_t to_i16_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static std::int32_t to_u16(Bytes bytes);
  static std::int32_t to_u16_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static std::int32_t to_i32(Bytes bytes);
  static std::int32_t to_i32_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static std::int64_t to_u32(Bytes bytes);
  static std::int64_t to_u32_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static std::int64_t to_i64(Bytes bytes);
  static std::int64_t to_i64_range(Bytes bytes, std::int64_t offset, std::int64_t length);
  static float to_f32(Bytes bytes);
  static double to_f64(Bytes bytes);

  static std::array<std::uint8_t, 1> i8_to_bytes(std::int8_t value);
  static std::array<std::uint8_t, 2> i16_to_bytes(std::int16_t value);
  static std::array<std::uint8_t, 4> int_to_bytes_be(std::int32_t value);
  // Big-endian bytes, reversed when `order` is little-endian.
  static std::array<std::uint8_t, 4> int_to_bytes_ordered(std::int32_t value, ByteOrder order);
  static std::array<std::uint8_t, 8> i64_to_bytes(std::int64_t value);
  static std::array<std::uint8_t, 4> f32_to_bytes(float value);
  static std::array<std::uint8_t, 8> f64_to_bytes(double value);

  // Index of the first occurrence of `pattern` in `data` (Knuth-Morris-Pratt), or -1. Empty data
  // gives -1; with non-empty data an empty pattern throws std::out_of_range.
  static std::int64_t index_of_bytes(Bytes data, Bytes pattern);
  // As index_of_bytes, for occurrences that begin at or after `start`; -1 at once when data is
  // empty or `start` is not below its length. A negative start throws std::out_of_range.
  static std::int64_t index_of_bytes_from(Bytes data, std::int64_t start, Bytes pattern);
  static bool contains_bytes(Bytes data, Bytes pattern);
  // Entry j: the length of the longest proper prefix of pattern[0..j] that is also its suffix.
  static std::vector<std::size_t> kmp_failure_table(Bytes pattern);

  static bool bytes_equal(Bytes a, Bytes b);
  static bool starts_with(Bytes data, Bytes prefix);
  // True when `prefix` occurs in `data` at `offset`; false when fewer bytes remain there. A
  // negative offset throws std::out_of_range.
  static bool starts_with_at(Bytes data, std::int64_t offset, Bytes prefix);
  // Copies all of `source` into `destination` at `offset`. Throws std::invalid_argument, with
  // the range checks of the conversions, when it does not fit.
  static void put_bytes(std::span<std::uint8_t> destination, std::int64_t offset, Bytes source);
  static std::vector<std::uint8_t> reverse_bytes(Bytes bytes);

  // The range checks of the conversions on a bare array length (all but the width check).
  static void check_range(std::int64_t array_length, std::int64_t offset, std::int64_t length);
  // check_range on bytes.size(), then the width check against `expected_length`.
  static void check_conversion_args(Bytes bytes, std::int64_t offset, std::int64_t length,
                                    std::int64_t expected_length);
};

}  // namespace pacenet::timing
