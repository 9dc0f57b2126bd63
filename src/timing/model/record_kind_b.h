#pragma once
// RecordKindB: one of the fixed kind enumerations of the timing data model, 7 constants in a
// fixed order. Used by StampedRecord.kind (default the first constant); the link-data coordinator
// stamps the records it builds with the first constant, or the second for one category of record
// events. The timing system gives the constants no meaning beyond their position, so their names
// are positional: the letter of the enumeration and the position.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordKindB : std::uint8_t {
  kB0,
  kB1,
  kB2,
  kB3,
  kB4,
  kB5,
  kB6,
};

template <>
struct EnumTraits<RecordKindB> {
  static constexpr std::string_view kTypeName = "RecordKindB";
  static constexpr std::array<EnumEntry<RecordKindB>, 7> kEntries{{
      {RecordKindB::kB0, "B0"},
      {RecordKindB::kB1, "B1"},
      {RecordKindB::kB2, "B2"},
      {RecordKindB::kB3, "B3"},
      {RecordKindB::kB4, "B4"},
      {RecordKindB::kB5, "B5"},
      {RecordKindB::kB6, "B6"},
  }};
};

}  // namespace pacenet::timing
