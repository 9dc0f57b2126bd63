#pragma once
// RecordKindF: one of the fixed kind enumerations of the timing data model, 3 constants in a
// fixed order. Used by FrameRecordD::status() and read by the cloud side.
// The timing system gives the constants no meaning beyond their position, so their names are
// positional: the letter of the enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindF : std::uint8_t {
  kF0,
  kF1,
  kF2,
};

template <>
struct EnumTraits<RecordKindF> {
  static constexpr std::string_view kTypeName = "RecordKindF";
  static constexpr std::array<EnumEntry<RecordKindF>, 3> kEntries{{
      {RecordKindF::kF0, "F0"},
      {RecordKindF::kF1, "F1"},
      {RecordKindF::kF2, "F2"},
  }};
};

}  // namespace pacenet::timing
