#pragma once
// ResultDefinition: the columns of a result table, from a definition frame (type 0x21) that
// answers a query command. The rows frames of the same command are decoded against it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timing/model/column_type.h"

namespace pacenet::timing {

struct ResultColumn {
  std::int32_t column_id = 0;
  std::uint8_t attribute = 0;  // carried, not interpreted
  std::string name;            // as sent; row values are stored under column_key(name)
  std::string label;           // may be blank
  ColumnType value_type = ColumnType::kOther;

  friend bool operator==(const ResultColumn&, const ResultColumn&) = default;
};

struct ResultDefinition {
  std::int32_t command_number = 0;
  std::vector<ResultColumn> columns;
  // The request id of the query command answered; -1 when no sent query matched.
  std::int64_t request_id = -1;

  friend bool operator==(const ResultDefinition&, const ResultDefinition&) = default;
};

// The key under which a column's cells are stored in a row: the name without a leading table
// qualifier, that is the first match of ^[A-Za-z0-9_]+\. removed ("runs.bib" gives "bib"; "bib"
// and ".bib" stay as they are).
std::string column_key(std::string_view name);

}  // namespace pacenet::timing
