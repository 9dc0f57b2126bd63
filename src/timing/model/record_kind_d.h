#pragma once
// RecordKindD: one of the fixed kind enumerations of the timing data model, 4 constants in a
// fixed order. Used by FrameRecordD.kind (default the first constant).
// The timing system gives the constants no meaning beyond their position, so their names are
// positional: the letter of the enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindD : std::uint8_t {
  kD0,
  kD1,
  kD2,
  kD3,
};

template <>
struct EnumTraits<RecordKindD> {
  static constexpr std::string_view kTypeName = "RecordKindD";
  static constexpr std::array<EnumEntry<RecordKindD>, 4> kEntries{{
      {RecordKindD::kD0, "D0"},
      {RecordKindD::kD1, "D1"},
      {RecordKindD::kD2, "D2"},
      {RecordKindD::kD3, "D3"},
  }};
};

}  // namespace pacenet::timing
