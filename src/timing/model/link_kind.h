#pragma once
// LinkKind: the kind of a timing link. The first two kinds choose the session class (and its
// port) of a link; a discovered device that no session can be made for is NOT_CONNECTABLE.
// Used by the link sessions, the link manager, device discovery and the operator interfaces.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class LinkKind : std::uint8_t {
  kFirstKind,
  kSecondKind,
  kNotConnectable,
};

template <>
struct EnumTraits<LinkKind> {
  static constexpr std::string_view kTypeName = "LinkKind";
  static constexpr std::array<EnumEntry<LinkKind>, 3> kEntries{{
      {LinkKind::kFirstKind, "FIRST_KIND"},
      {LinkKind::kSecondKind, "SECOND_KIND"},
      {LinkKind::kNotConnectable, "NOT_CONNECTABLE"},
  }};
};

}  // namespace pacenet::timing
