#pragma once
// CellValue: the decoded value of one result-table cell, one alternative per encoding (see
// ColumnType). Every alternative but LongValue has a text part.

#include <cstdint>
#include <string>
#include <variant>

namespace pacenet::timing {

struct ShortPairTextValue {
  std::int16_t first = 0;
  std::int16_t second = 0;
  std::string text;
  friend bool operator==(const ShortPairTextValue&, const ShortPairTextValue&) = default;
};

struct IntTextValue {
  std::int32_t value = 0;
  std::string text;
  friend bool operator==(const IntTextValue&, const IntTextValue&) = default;
};

struct DoubleTextValue {
  double value = 0;
  std::string text;
  friend bool operator==(const DoubleTextValue&, const DoubleTextValue&) = default;
};

struct TextValue {
  std::string text;
  friend bool operator==(const TextValue&, const TextValue&) = default;
};

struct LongValue {
  std::int64_t value = 0;
  friend bool operator==(const LongValue&, const LongValue&) = default;
};

struct TwoLongTextValue {
  std::string text;
  std::int64_t first = 0;
  std::int64_t second = 0;
  friend bool operator==(const TwoLongTextValue&, const TwoLongTextValue&) = default;
};

using CellValue = std::variant<ShortPairTextValue, IntTextValue, DoubleTextValue, TextValue,
                               LongValue, TwoLongTextValue>;

// The text by which a cell shows in logs: its text part, after its numbers where it has any
// ("12 Smith"; a LongValue is its number alone).
std::string cell_text(const CellValue& value);

}  // namespace pacenet::timing
