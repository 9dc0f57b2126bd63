#pragma once
// ResultKind: what a QueryResult holds. A new result is kInitial; rows frames of types 0x24 to
// 0x27 give the four row kinds in that order; a definition frame too short to describe columns
// gives kEmptyTable.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class ResultKind : std::uint8_t {
  kInitial,
  kRowsA,  // frame type 0x24
  kRowsB,  // frame type 0x25
  kRowsC,  // frame type 0x26
  kRowsD,  // frame type 0x27
  kEmptyTable,
};

template <>
struct EnumTraits<ResultKind> {
  static constexpr std::string_view kTypeName = "ResultKind";
  static constexpr std::array<EnumEntry<ResultKind>, 6> kEntries{{
      {ResultKind::kInitial, "INITIAL"},
      {ResultKind::kRowsA, "ROWS_A"},
      {ResultKind::kRowsB, "ROWS_B"},
      {ResultKind::kRowsC, "ROWS_C"},
      {ResultKind::kRowsD, "ROWS_D"},
      {ResultKind::kEmptyTable, "EMPTY_TABLE"},
  }};
};

}  // namespace pacenet::timing
