#pragma once
// RecordRow: one decoded row of a result table, as the row mapping (RecordMapper) takes it: the
// row's number, its 64-bit key and its cells by column key. The result-table parser fills it from
// its decoded cells; the mapping reads each property from the cell under the property's name
// (RecordMapper's tables say which name feeds which property).
//
// How decoded cells (CellValue) become RowValues:
//   - IntTextValue (a 32-bit integer and its text)          -> RowInt;
//   - LongValue (one 64-bit integer; the cells of times)    -> RowLong;
//   - TextValue, ShortPairTextValue, DoubleTextValue and
//     TwoLongTextValue: their text                          -> RowText.
// A DoubleTextValue goes in by its text, never its binary floating-point number, so decimals stay
// exact. A column whose cell decodes to no value is left out of `values`.
//
// Thread-safety: none; a row is filled by one thread and then only read.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace pacenet::timing {

// A cell held as text.
struct RowText {
  std::string text;

  friend bool operator==(const RowText&, const RowText&) = default;
};

// A cell with a 32-bit integer and its text.
struct RowInt {
  std::int32_t value = 0;
  std::string text;

  friend bool operator==(const RowInt&, const RowInt&) = default;
};

// A cell with one 64-bit integer; the time readings take their microsecond counts from these.
struct RowLong {
  std::int64_t value = 0;

  friend bool operator==(const RowLong&, const RowLong&) = default;
};

using RowValue = std::variant<RowText, RowInt, RowLong>;

struct RecordRow {
  std::int32_t row_number = 0;
  std::int64_t row_key = 0;
  std::map<std::string, RowValue, std::less<>> values;
};

}  // namespace pacenet::timing
