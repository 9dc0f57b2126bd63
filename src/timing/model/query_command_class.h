#pragma once
// QueryCommandClass: which kind of sent command a result table answers. The rows of the five
// fetch commands are mapped into their own record kinds; any other query command gets a plain
// result. kNotQuery marks a sent message that is no query command at all (a table that names it
// is treated as answering nothing).

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class QueryCommandClass : std::uint8_t {
  kNotQuery,
  kGeneric,
  kFetchA,
  kFetchB,
  kFetchC,
  kFetchD,
  kFetchE,
};

template <>
struct EnumTraits<QueryCommandClass> {
  static constexpr std::string_view kTypeName = "QueryCommandClass";
  static constexpr std::array<EnumEntry<QueryCommandClass>, 7> kEntries{{
      {QueryCommandClass::kNotQuery, "NOT_QUERY"},
      {QueryCommandClass::kGeneric, "GENERIC"},
      {QueryCommandClass::kFetchA, "FETCH_A"},
      {QueryCommandClass::kFetchB, "FETCH_B"},
      {QueryCommandClass::kFetchC, "FETCH_C"},
      {QueryCommandClass::kFetchD, "FETCH_D"},
      {QueryCommandClass::kFetchE, "FETCH_E"},
  }};
};

}  // namespace pacenet::timing
