#pragma once
// ColumnType: how the cells of one result-table column are encoded in a row image. The wire
// carries a code; the constants stand for the codes 0, 1, 2, 3, 4, 5, 6, 8 and 9, and kOther for
// every other code (7 included), whose cells take no bytes and have no value.

#include <array>
#include <cstdint>
#include <optional>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class ColumnType : std::uint8_t {
  kShortPairText,  // code 0: int16, int16, 1 byte skipped, text
  kIntText,        // code 1: int32, 1 byte skipped, text
  kDoubleText,     // code 2: float64, 1 byte skipped, text
  kText,           // code 3: text, then 1 byte skipped
  kLong,           // code 4: int64, 1 byte skipped, text (dropped)
  kTwoLongText,    // code 5: int64, int64, 4 bytes skipped, text
  kLongText,       // code 6: int64 (dropped), 1 byte skipped, text
  kIntTextAlt,     // code 8: as code 1
  kCountedText,    // code 9: int32 n, 1 byte skipped, n x uint32 (dropped), text
  kOther,          // any other code: nothing is read
};

// The type of a wire code; none for a code that has no type of its own.
std::optional<ColumnType> find_column_type(std::int32_t code);

template <>
struct EnumTraits<ColumnType> {
  static constexpr std::string_view kTypeName = "ColumnType";
  static constexpr std::array<EnumEntry<ColumnType>, 10> kEntries{{
      {ColumnType::kShortPairText, "SHORT_PAIR_TEXT"},
      {ColumnType::kIntText, "INT_TEXT"},
      {ColumnType::kDoubleText, "DOUBLE_TEXT"},
      {ColumnType::kText, "TEXT"},
      {ColumnType::kLong, "LONG"},
      {ColumnType::kTwoLongText, "TWO_LONG_TEXT"},
      {ColumnType::kLongText, "LONG_TEXT"},
      {ColumnType::kIntTextAlt, "INT_TEXT_ALT"},
      {ColumnType::kCountedText, "COUNTED_TEXT"},
      {ColumnType::kOther, "OTHER"},
  }};
};

}  // namespace pacenet::timing
