#pragma once
// RecordKindC: one of the fixed kind enumerations of the timing data model, 3 constants in a
// fixed order. Used by KeyedRecordA.kind (default the first constant).
// The timing system gives the constants no meaning beyond their position, so their names are
// positional: the letter of the enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindC : std::uint8_t {
  kC0,
  kC1,
  kC2,
};

template <>
struct EnumTraits<RecordKindC> {
  static constexpr std::string_view kTypeName = "RecordKindC";
  static constexpr std::array<EnumEntry<RecordKindC>, 3> kEntries{{
      {RecordKindC::kC0, "C0"},
      {RecordKindC::kC1, "C1"},
      {RecordKindC::kC2, "C2"},
  }};
};

}  // namespace pacenet::timing
