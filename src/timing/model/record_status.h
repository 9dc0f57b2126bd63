#pragma once
// RecordStatus: the status of a timing record, 12 constants in a fixed order. The timing system
// sends a status code; codes 0 to 10 select the constant at that position, and every other code
// (including a missing one) selects kUnknown, the twelfth constant, which is also the status of a
// new TimingRecord. Stored by the cloud side and shown by the operator interfaces, so the names
// are part of what is stored: do not rename them.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class RecordStatus : std::uint8_t {
  kStatus0,
  kStatus1,
  kStatus2,
  kStatus3,
  kStatus4,
  kStatus5,
  kStatus6,
  kStatus7,
  kStatus8,
  kStatus9,
  kStatus10,
  kUnknown,
};

template <>
struct EnumTraits<RecordStatus> {
  static constexpr std::string_view kTypeName = "RecordStatus";
  static constexpr std::array<EnumEntry<RecordStatus>, 12> kEntries{{
      {RecordStatus::kStatus0, "STATUS_0"},
      {RecordStatus::kStatus1, "STATUS_1"},
      {RecordStatus::kStatus2, "STATUS_2"},
      {RecordStatus::kStatus3, "STATUS_3"},
      {RecordStatus::kStatus4, "STATUS_4"},
      {RecordStatus::kStatus5, "STATUS_5"},
      {RecordStatus::kStatus6, "STATUS_6"},
      {RecordStatus::kStatus7, "STATUS_7"},
      {RecordStatus::kStatus8, "STATUS_8"},
      {RecordStatus::kStatus9, "STATUS_9"},
      {RecordStatus::kStatus10, "STATUS_10"},
      {RecordStatus::kUnknown, "UNKNOWN"},
  }};
};

}  // namespace pacenet::timing
