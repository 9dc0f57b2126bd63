#pragma once
// RecordKindA: one of the fixed kind enumerations of the timing data model, 12 constants in a
// fixed order. Used by FrameRecordB.kind (default the first constant).
// The timing system gives the constants no meaning beyond their position, so their names are
// positional: the letter of the enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindA : std::uint8_t {
  kA0,
  kA1,
  kA2,
  kA3,
  kA4,
  kA5,
  kA6,
  kA7,
  kA8,
  kA9,
  kA10,
  kA11,
};

template <>
struct EnumTraits<RecordKindA> {
  static constexpr std::string_view kTypeName = "RecordKindA";
  static constexpr std::array<EnumEntry<RecordKindA>, 12> kEntries{{
      {RecordKindA::kA0, "A0"},
      {RecordKindA::kA1, "A1"},
      {RecordKindA::kA2, "A2"},
      {RecordKindA::kA3, "A3"},
      {RecordKindA::kA4, "A4"},
      {RecordKindA::kA5, "A5"},
      {RecordKindA::kA6, "A6"},
      {RecordKindA::kA7, "A7"},
      {RecordKindA::kA8, "A8"},
      {RecordKindA::kA9, "A9"},
      {RecordKindA::kA10, "A10"},
      {RecordKindA::kA11, "A11"},
  }};
};

}  // namespace pacenet::timing
