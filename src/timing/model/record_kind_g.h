#pragma once
// RecordKindG: one of the fixed kind enumerations of the timing data model, 7 constants in a
// fixed order. Used by read by the frame parsers and the cloud side.
// The timing system gives the constants no meaning beyond their position, so their names are
// positional: the letter of the enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindG : std::uint8_t {
  kG0,
  kG1,
  kG2,
  kG3,
  kG4,
  kG5,
  kG6,
};

template <>
struct EnumTraits<RecordKindG> {
  static constexpr std::string_view kTypeName = "RecordKindG";
  static constexpr std::array<EnumEntry<RecordKindG>, 7> kEntries{{
      {RecordKindG::kG0, "G0"},
      {RecordKindG::kG1, "G1"},
      {RecordKindG::kG2, "G2"},
      {RecordKindG::kG3, "G3"},
      {RecordKindG::kG4, "G4"},
      {RecordKindG::kG5, "G5"},
      {RecordKindG::kG6, "G6"},
  }};
};

}  // namespace pacenet::timing
