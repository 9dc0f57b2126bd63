#pragma once
// RecordKindE: one of the fixed kind enumerations of the timing data model, 14 constants in a
// fixed order. Used by FrameRecordH.kind (default the first constant). The timing system gives the
// constants no meaning beyond their position, so their names are positional: the letter of the
// enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindE : std::uint8_t {
  kE0,
  kE1,
  kE2,
  kE3,
  kE4,
  kE5,
  kE6,
  kE7,
  kE8,
  kE9,
  kE10,
  kE11,
  kE12,
  kE13,
};

template <>
struct EnumTraits<RecordKindE> {
  static constexpr std::string_view kTypeName = "RecordKindE";
  static constexpr std::array<EnumEntry<RecordKindE>, 14> kEntries{{
      {RecordKindE::kE0, "E0"},
      {RecordKindE::kE1, "E1"},
      {RecordKindE::kE2, "E2"},
      {RecordKindE::kE3, "E3"},
      {RecordKindE::kE4, "E4"},
      {RecordKindE::kE5, "E5"},
      {RecordKindE::kE6, "E6"},
      {RecordKindE::kE7, "E7"},
      {RecordKindE::kE8, "E8"},
      {RecordKindE::kE9, "E9"},
      {RecordKindE::kE10, "E10"},
      {RecordKindE::kE11, "E11"},
      {RecordKindE::kE12, "E12"},
      {RecordKindE::kE13, "E13"},
  }};
};

}  // namespace pacenet::timing
