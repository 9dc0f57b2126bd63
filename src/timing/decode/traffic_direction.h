#pragma once
// TrafficDirection: which way logged link bytes travelled. As a log argument a constant shows
// its name; enum_from_name / enum_all (enum_table.h) give the look-up by name and the list.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class TrafficDirection : std::uint8_t {
  kReceived,
  kSent,
};

template <>
struct EnumTraits<TrafficDirection> {
  static constexpr std::string_view kTypeName = "TrafficDirection";
  static constexpr std::array<EnumEntry<TrafficDirection>, 2> kEntries{{
      {TrafficDirection::kReceived, "RECEIVED"},
      {TrafficDirection::kSent, "SENT"},
  }};
};

}  // namespace pacenet::timing
